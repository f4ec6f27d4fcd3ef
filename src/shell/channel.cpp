/*
 * Converts between the page's JSON messages and C++ values, and judges by URL and headers whether
 * a request may act for the app. A request is first routed by route_scheme_request; a call must
 * then also pass call_source_allowed before its body is worth parsing. Both share absent_or_ours,
 * so they treat a missing or foreign header alike. No state is kept between calls.
 */
#include "shell/channel.hpp"

#include <algorithm>

#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"
#include "shell/acl.hpp"
#include "shell/url.hpp"

namespace tirnel::shell {

using patcher::JsonKind;
using patcher::JsonReader;
using patcher::JsonResult;
using patcher::RecordField;

namespace {

bool is_app_origin(std::string_view origin, const std::vector<std::string>& app_origins) {
    return std::find(app_origins.begin(), app_origins.end(), origin) != app_origins.end();
}

// An absent header names no origin; a present one must name one of ours.
bool absent_or_ours(const std::optional<std::string_view>& header,
                    const std::vector<std::string>& app_origins) {
    // A present header that does not parse counts as foreign, not as absent.
    if (!header) return true;
    const auto url = parse_url(*header);
    return url && is_app_origin(origin_of(*url), app_origins);
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, since substr at npos would throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::expected<Call, std::string> parse_call(std::string_view body) {
    Call call;
    JsonReader reader(body);
    const RecordField fields[] = {
        {"id", false,
         [&](JsonReader& r) -> JsonResult<void> {
             call.id = TRY(r.read_u64());
             return {};
         }},
        {"cmd", false,
         [&](JsonReader& r) -> JsonResult<void> {
             call.cmd = TRY(r.read_string());
             return {};
         }},
        {"args", true,
         [&](JsonReader& r) -> JsonResult<void> {
             if (TRY(r.peek_kind()) != JsonKind::Object)
                 return std::unexpected(r.invalid_type("a map"));
             // The slice may take in blanks around the value, hence the trim; it is copied because
             // body belongs to the caller.
             const std::size_t start = r.offset();
             TRY(r.skip_value());
             call.args_json = std::string(trim(body.substr(start, r.offset() - start)));
             return {};
         }},
    };
    auto read = patcher::read_record(reader, "struct Call", fields);
    // Refuses text after the object, as in {"id":1,"cmd":"x"} trailing.
    if (read) read = reader.finish();
    if (!read) return std::unexpected("invalid call: " + read.error().display());
    return call;
}

std::string json_string(std::string_view text) {
    std::string out;
    patcher::append_json_string(out, text);
    return out;
}

// value_json is pasted in unescaped, so it must already be JSON; plain text goes through
// json_string first.
std::string answer_json(std::optional<std::uint64_t> id, bool ok, std::string_view value_json) {
    std::string out = "{\"id\":";
    out += id ? std::to_string(*id) : "null";
    out += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
    out += value_json;
    out += '}';
    return out;
}

// The leading test makes the script do nothing in a page that has no bridge object.
std::string deliver_script(std::uint64_t channel, std::string_view message_json) {
    std::string out = "window.__TIRNEL__&&window.__TIRNEL__.deliver({\"channel\":";
    out += std::to_string(channel);
    out += ",\"message\":";
    out += message_json;
    out += "});";
    return out;
}

bool call_source_allowed(const CallSource& source, const std::vector<std::string>& app_origins) {
    if (source.window_label != k_main_window) return false;
    const auto top = parse_url(source.top_frame_url);
    if (!top || !is_app_origin(origin_of(*top), app_origins)) return false;
    // The call header is required because a request with neither Origin nor Referer passes both
    // other tests.
    return source.call_header && absent_or_ours(source.origin_header, app_origins) &&
           absent_or_ours(source.referer, app_origins);
}

SchemeRoute route_scheme_request(const SchemeRequest& request, std::string_view own_origin,
                                 const std::vector<std::string>& app_origins) {
    const auto url = parse_url(request.url);
    if (!url || origin_of(*url) != own_origin) return SchemeRoute::forbidden;
    if (!absent_or_ours(request.origin_header, app_origins) ||
        !absent_or_ours(request.referer, app_origins))
        return SchemeRoute::forbidden;
    // Applies to asset requests too; exactly k_call_header_limit bytes still pass.
    if (request.call_header_size > k_call_header_limit) return SchemeRoute::too_large;
    // The path excludes the query, so /ipc?x=1 is still a call.
    return url->path == "/ipc" ? SchemeRoute::call : SchemeRoute::asset;
}

}  // namespace tirnel::shell
