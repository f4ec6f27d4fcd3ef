#pragma once
// One queued telemetry moment and its JSON forms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/json_reader.hpp"

namespace tirnel::telemetry {

// In queue order of kinds: the first two are start kinds, the last two end kinds.
enum class EventKind { FirstOpen, InstallStarted, InstallCompleted, InstallFailed };

// "first_open", "install_started", "install_completed", "install_failed".
std::string_view event_kind_name(EventKind kind);
// The kind whose name is exactly text; none for any other text.
std::optional<EventKind> event_kind_from_name(std::string_view text);
// True for first_open and install_started; at equal times these sort first.
bool is_start_kind(EventKind kind);

struct Event {
    std::string id;  // version-4 UUID text; a start and its end share it
    EventKind kind = EventKind::FirstOpen;
    std::string version;   // the launcher version that recorded it
    std::uint64_t at = 0;  // milliseconds since 1970-01-01 UTC
    bool operator==(const Event&) const = default;
};

// The clock an event's time is taken from; tests pass their own.
using Clock = std::chrono::system_clock::time_point (*)();
std::chrono::system_clock::time_point system_now();

// Milliseconds since 1970 of t, the sub-millisecond remainder dropped; 0 for
// any time before 1970.
std::uint64_t event_time_ms(std::chrono::system_clock::time_point t);

// The written form: compact, keys id, kind, version, at in that order, no
// trailing newline. Also the body that is posted.
std::string event_to_json(const Event& event);

// The read form: an object with the four keys in any order (other keys are
// skipped) or an array of the four values in written order, then only
// whitespace. A missing or repeated key, a wrong type, a kind name that is not
// one of the four, or an `at` outside u64 is an error.
patcher::JsonResult<Event> parse_event(std::string_view json);

}  // namespace tirnel::telemetry
