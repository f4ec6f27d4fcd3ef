#pragma once
// The telemetry queue: one small file per event in a queue folder, written at
// once and posted later by the sender. Several launcher processes may share
// one folder. Every operation here runs on the calling thread and is best
// effort: failures are swallowed, nothing is logged, and only write_event and
// read_queued_events report an error.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"
#include "telemetry/event.hpp"

namespace tirnel::telemetry {

namespace fs = std::filesystem;

// queue_event drops an event once the folder holds this many entries of any kind.
inline constexpr std::size_t k_queue_limit = 64;

inline constexpr char k_first_open_file[] = "first-open.json";
inline constexpr char k_first_open_sent[] = "first-open.sent";
inline constexpr char k_open_lock_file[] = "open.lock";

// Writes a new event (this launcher's version, the clock's time) to path: the
// bytes go to path with its extension replaced by "pending", which is then
// renamed over path, so readers never see a partial event. Not flushed to
// disk. On failure the temporary file is deleted and the first error returned.
platform::IoResult<void> write_event(const fs::path& path, std::string_view id, EventKind kind,
                                     Clock clock = system_now);

// Queues one event as "{id}-{suffix}.json" in folder (created if missing),
// unless the folder already holds k_queue_limit entries. Silent on every
// failure. An empty id (no id could be made) queues nothing.
void queue_event(const fs::path& folder, std::string_view id, EventKind kind,
                 std::string_view suffix, Clock clock = system_now);

// Queues an install_started event under a new id with the suffix "start" and
// returns the id, also when nothing was queued; empty only when no random id
// could be made.
std::string record_install_started(const fs::path& folder, Clock clock = system_now);

// Records the first start of the launcher with this telemetry folder, once
// per folder, under an exclusive non-blocking lock on "open.lock" (skipped
// when another process holds it). When known_install is set, only the empty
// marker "first-open.sent" is written and no event is ever queued. Silent on
// every failure; the lock is released before it returns.
void record_first_open(const fs::path& folder, bool known_install, Clock clock = system_now);

struct QueuedEvent {
    Event event;
    fs::path path;
};

// The readable ".json" events of folder in queue order: ascending `at`, start
// kinds before end kinds at equal `at`, otherwise in listing order. Files that
// cannot be read or parsed are skipped and left in place. Fails only when the
// folder cannot be listed.
platform::IoResult<std::vector<QueuedEvent>> read_queued_events(const fs::path& folder);

}  // namespace tirnel::telemetry
