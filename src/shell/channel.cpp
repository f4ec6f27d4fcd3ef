/*
 * Converts between the page's messages and their text, and decides whether a call's source is
 * acceptable. parse_call() reads a posted body into a Call and leaves its arguments as raw JSON.
 * answer_json() and deliver_script() build text around JSON that the caller has already encoded,
 * for which json_string() is the helper. call_source_allowed() judges the source alone and does
 * not look at the body. No state is kept between calls.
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

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::expected<Call, std::string> parse_call(std::string_view body) {
    Call call;
    JsonReader reader(body);
    // The flag marks a field that may be left out: without args, Call keeps its default "{}".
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
             // The value is skipped rather than decoded, and its text is copied from body between
             // the two offsets; trim() drops blanks that the range may take in.
             const std::size_t start = r.offset();
             TRY(r.skip_value());
             call.args_json = std::string(trim(body.substr(start, r.offset() - start)));
             return {};
         }},
    };
    auto read = patcher::read_record(reader, "struct Call", fields);
    // finish() refuses text after the record. It runs only if the record itself was read, so the
    // first error is the one reported.
    if (read) read = reader.finish();
    if (!read) return std::unexpected("invalid call: " + read.error().display());
    return call;
}

std::string json_string(std::string_view text) {
    std::string out;
    patcher::append_json_string(out, text);
    return out;
}

// value_json is inserted unescaped, so it must be complete JSON; plain text goes through
// json_string() first.
std::string answer_json(std::optional<std::uint64_t> id, bool ok, std::string_view value_json) {
    std::string out = "{\"id\":";
    out += id ? std::to_string(*id) : "null";
    out += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
    out += value_json;
    out += '}';
    return out;
}

std::string deliver_script(std::uint64_t channel, std::string_view message_json) {
    // The guard makes the script do nothing on a page without the bridge object.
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
    if (!top) return false;
    const auto ours = [&](std::string_view origin) {
        return std::find(app_origins.begin(), app_origins.end(), origin) != app_origins.end();
    };
    if (!ours(origin_of(*top))) return false;
    // An absent header passes. One that does not parse as a URL, or whose origin is not listed,
    // fails.
    const auto same = [&](const std::optional<std::string>& header) {
        if (!header) return true;
        const auto url = parse_url(*header);
        return url && ours(origin_of(*url));
    };
    return source.call_header && same(source.origin_header) && same(source.referer);
}

}  // namespace tirnel::shell
