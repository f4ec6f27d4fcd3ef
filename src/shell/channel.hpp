#pragma once
// The page's message channel, as text: the calls that the page posts
// ({id, cmd, args}), the answers ({id, ok, value}) and the scripts that
// deliver messages to the page. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirnel::shell {

struct Call {
    std::uint64_t id = 0;
    std::string cmd;
    std::string args_json = "{}";  // the raw JSON object of named arguments
};

// Reads one call. Fails with a text naming the fault (JSON errors carry line
// and column); args must be an object when present.
std::expected<Call, std::string> parse_call(std::string_view body);

// {"id":..,"ok":true|false,"value":..}; id null when the call was unreadable.
std::string answer_json(std::optional<std::uint64_t> id, bool ok, std::string_view value_json);

// A JSON string holding text.
std::string json_string(std::string_view text);

// The script that hands {"channel":..,"message":..} to the page's bridge.
std::string deliver_script(std::uint64_t channel, std::string_view message_json);

// The request header that carries each call (its JSON). A page can send a
// header of this name to another origin only with CORS, so such a request
// also carries its Origin; without CORS the browser does not send it at all.
inline constexpr char k_call_header[] = "Tirnel-Call";

// Where a call came from, as the back end sees the request's head.
struct CallSource {
    std::string window_label;                  // the window whose web view sent it
    std::string top_frame_url;                 // that web view's current page
    std::optional<std::string> origin_header;  // absent for a same-origin request
    std::optional<std::string> referer;
    bool call_header = false;  // k_call_header was sent
};

// True when the call comes from window "main" whose top frame shows one of
// the app's own origins, and the request itself was made by that origin: it
// carries k_call_header, and its Origin and Referer headers are absent or
// name one of them. app_origins are "scheme://host[:port]" texts.
bool call_source_allowed(const CallSource& source, const std::vector<std::string>& app_origins);

// The longest call header the shell reads: the longest call the commands
// take, escaped, is a fraction of it. A longer one is refused unread.
inline constexpr std::size_t k_call_header_limit = std::size_t{1} << 20;

// What the app's scheme does with one request, decided by its URL and head.
enum class SchemeRoute {
    asset,      // an embedded file
    call,       // the call path: the call checks follow (call_source_allowed)
    forbidden,  // 403: a host other than the scheme's own, or a request
                // whose Origin or Referer names another origin
    too_large,  // 413: a call header longer than k_call_header_limit
};

struct SchemeRequest {
    std::string_view url;
    std::optional<std::string_view> origin_header;
    std::optional<std::string_view> referer;
    std::size_t call_header_size = 0;  // 0 when none was sent
};

// own_origin is the scheme's "scheme://host"; app_origins as above (the
// development server's page is of another origin and also calls).
SchemeRoute route_scheme_request(const SchemeRequest& request, std::string_view own_origin,
                                 const std::vector<std::string>& app_origins);

}  // namespace tirnel::shell
