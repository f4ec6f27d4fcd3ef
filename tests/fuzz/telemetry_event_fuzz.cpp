// The telemetry event reader on any input (the queued event files, which
// anything on the player's disk may have changed).

#include "record_check.hpp"
#include "telemetry/event.hpp"

namespace {

using tirnel::patcher::JsonStyle;
using tirnel::patcher::JsonWriter;
using namespace tirnel::telemetry;

// event_to_json is the only writer and it is compact; the pretty form is
// built here by the same rules.
std::string write_event(const Event& e, JsonStyle style) {
    if (style == JsonStyle::Compact) return event_to_json(e);
    JsonWriter w(style);
    w.begin_object();
    w.key("id");
    w.string(e.id);
    w.key("kind");
    w.string(event_kind_name(e.kind));
    w.key("version");
    w.string(e.version);
    w.key("at");
    w.u64(e.at);
    w.end_object();
    return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirnel::fuzz::check_record(
        tirnel::fuzz::as_text(data, size), [](std::string_view text) { return parse_event(text); },
        write_event, [](const Event& a, const Event& b) { return a == b; });
    return 0;
}
