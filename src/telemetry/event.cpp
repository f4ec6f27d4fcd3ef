/*
 * Turns telemetry events into one JSON object each and back again. Both directions take the kind
 * names from a single table, so what event_to_json writes for a listed kind parse_event can read.
 * The time helpers stand apart from this and turn a clock reading into the unsigned milliseconds
 * that suit the event's time field.
 */
#include "telemetry/event.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"

namespace tirnel::telemetry {

namespace {

using patcher::JsonReader;
using patcher::JsonResult;

// A new kind needs an entry here and a larger array size. The error text in parse_event lists the
// names by hand and must be extended too.
constexpr std::array<std::pair<EventKind, std::string_view>, 4> k_kind_names{{
    {EventKind::FirstOpen, "first_open"},
    {EventKind::InstallStarted, "install_started"},
    {EventKind::InstallCompleted, "install_completed"},
    {EventKind::InstallFailed, "install_failed"},
}};

}  // namespace

std::string_view event_kind_name(EventKind kind) {
    for (const auto& [k, name] : k_kind_names) {
        if (k == kind) return name;
    }
    // Reached only for a value outside the table. The returned views point to string literals, so
    // they stay valid.
    return "first_open";
}

std::optional<EventKind> event_kind_from_name(std::string_view text) {
    for (const auto& [k, name] : k_kind_names) {
        if (name == text) return k;
    }
    return std::nullopt;
}

bool is_start_kind(EventKind kind) {
    // Kinds are listed by name, so a new one counts as no start until it is added here.
    return kind == EventKind::FirstOpen || kind == EventKind::InstallStarted;
}

std::chrono::system_clock::time_point system_now() {
    return std::chrono::system_clock::now();
}

std::uint64_t event_time_ms(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since = t.time_since_epoch();
    // A time before the epoch has a negative count, which would become a huge number once cast to
    // unsigned.
    if (since < decltype(since)::zero()) return 0;
    // Whole seconds and the rest are converted separately, and part milliseconds are dropped:
    // 1.9996 s gives 1 * 1000 + 999,600,000 / 1,000,000 = 1999.
    const auto secs = duration_cast<seconds>(since);
    const auto nanos = duration_cast<nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::string event_to_json(const Event& event) {
    patcher::JsonWriter w;
    w.begin_object();
    w.key("id");
    w.string(event.id);
    w.key("kind");
    w.string(event_kind_name(event.kind));
    w.key("version");
    w.string(event.version);
    w.key("at");
    w.u64(event.at);
    w.end_object();
    return w.take();
}

JsonResult<Event> parse_event(std::string_view json) {
    JsonReader reader(json);
    Event event;
    // The readers fill the local event through references, so this list must not outlive the call.
    const patcher::RecordField fields[] = {
        {"id", false,
         [&](JsonReader& r) -> JsonResult<void> {
             event.id = TRY(r.read_string());
             return {};
         }},
        {"kind", false,
         [&](JsonReader& r) -> JsonResult<void> {
             const std::string name = TRY(r.read_string("an event kind"));
             const auto kind = event_kind_from_name(name);
             // An unknown kind fails the whole parse; the fallback name of event_kind_name has no
             // counterpart when reading.
             if (!kind) {
                 return std::unexpected(r.error_here(fmt::format(
                     "unknown variant `{}`, expected one of `first_open`, `install_started`, "
                     "`install_completed`, `install_failed`",
                     name)));
             }
             event.kind = *kind;
             return {};
         }},
        {"version", false,
         [&](JsonReader& r) -> JsonResult<void> {
             event.version = TRY(r.read_string());
             return {};
         }},
        {"at", false,
         [&](JsonReader& r) -> JsonResult<void> {
             event.at = TRY(r.read_u64());
             return {};
         }},
    };
    // TRY leaves the function on an error, so an event filled only in part is not returned.
    TRY(patcher::read_record(reader, "struct Event", fields));
    TRY(reader.finish());
    return event;
}

}  // namespace tirnel::telemetry
