// The channel list reader on any input (channels.json from the patch server).

#include "patcher/manifest.hpp"
#include "record_check.hpp"

namespace {

using namespace tirnel::patcher;

// channels_reply is the only writer of the list and it is compact; the
// pretty form is built here by the same rules to cover the reader's
// whitespace handling too.
std::string write_channels(const Channels& c, JsonStyle style) {
    if (style == JsonStyle::Compact) return channels_reply(c);
    JsonWriter w(style);
    auto optional = [&](const std::optional<std::string>& value) {
        if (value) {
            w.string(*value);
        } else {
            w.null();
        }
    };
    w.begin_object();
    w.key("manifest_version");
    w.u64(c.manifest_version);
    w.key("latest");
    optional(c.latest);
    w.key("versions");
    w.begin_array();
    for (const auto& v : c.versions) w.string(v);
    w.end_array();
    w.key("updated_at");
    optional(c.updated_at);
    w.end_object();
    return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirnel::fuzz::check_record(
        tirnel::fuzz::as_text(data, size),
        [](std::string_view text) { return parse_channels(text); }, write_channels,
        [](const Channels& a, const Channels& b) { return a == b; });
    return 0;
}
