#include "telemetry/queue.hpp"

#include <algorithm>
#include <exception>
#include <span>

#include "builtin_settings.hpp"
#include "platform/platform.hpp"
#include "telemetry/uuid.hpp"

namespace tirnel::telemetry {

namespace {

using platform::IoError;
using platform::IoErrorKind;
using platform::IoResult;

// Allocation is the only thing that throws below; telemetry must never let it
// reach the launcher, so each entry point turns it into an error or a drop.
IoError out_of_memory() {
    return IoError::custom(IoErrorKind::OutOfMemory, "out of memory");
}

std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

IoResult<void> write_bytes(const fs::path& path, std::string_view bytes) {
    auto file = TRY(platform::open_write(path));
    TRY(file.write_all(as_bytes(bytes)));
    // A failed close can mean lost data on some file systems: count it.
    TRY(file.close());
    return {};
}

IoResult<void> write_event_unguarded(const fs::path& path, std::string_view id, EventKind kind,
                                     Clock clock) {
    const Event event{std::string(id), kind, std::string(settings::k_launcher_version),
                      event_time_ms(clock())};
    const std::string json = event_to_json(event);
    fs::path tmp = path;
    tmp.replace_extension("pending");
    auto done = write_bytes(tmp, json);
    if (done) done = platform::rename_replace(tmp, path);
    if (!done) (void)platform::remove_file(tmp);
    return done;
}

enum class Presence { Absent, Present, Unknown };

Presence presence(const fs::path& path) {
    const auto info = platform::follow_info(path);
    if (!info) return platform::is_absence(info.error()) ? Presence::Absent : Presence::Unknown;
    return info->type == platform::EntryType::Missing ? Presence::Absent : Presence::Present;
}

void queue_event_unguarded(const fs::path& folder, std::string_view id, EventKind kind,
                           std::string_view suffix, Clock clock) {
    if (id.empty()) return;
    if (!platform::create_dirs(folder)) return;
    const auto entries = platform::list_dir(folder);
    if (!entries || entries->size() >= k_queue_limit) return;
    std::string name;
    name.append(id).append("-").append(suffix).append(".json");
    (void)write_event(folder / platform::utf8_path(name), id, kind, clock);
}

void record_first_open_unguarded(const fs::path& folder, bool known_install, Clock clock) {
    if (!platform::create_dirs(folder)) return;
    auto lock = platform::open_lock_file(folder / k_open_lock_file);
    if (!lock) return;
    // Another launcher is doing this right now; it will record the event.
    if (!platform::lock_exclusive_nowait(*lock)) return;
    // Either marker means the event was made before; an unknown answer is
    // treated the same, since a second first_open is worse than none.
    if (presence(folder / k_first_open_file) != Presence::Absent) return;
    if (presence(folder / k_first_open_sent) != Presence::Absent) return;
    if (known_install) {
        (void)write_bytes(folder / k_first_open_sent, {});
        return;
    }
    const auto id = new_uuid_v4();
    if (!id) return;
    (void)write_event(folder / k_first_open_file, *id, EventKind::FirstOpen, clock);
    // The lock file closes here, which releases the lock.
}

// The extension is the text after the last dot of the name; a name without a
// dot, or whose only dot leads (".json"), has none.
bool has_json_extension(const platform::DirEntry& entry) {
    if (!entry.name_is_unicode) return false;
    const auto dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return std::string_view(entry.name).substr(dot + 1) == "json";
}

IoResult<std::vector<QueuedEvent>> read_queued_events_unguarded(const fs::path& folder) {
    const auto entries = TRY(platform::list_dir(folder));
    std::vector<QueuedEvent> events;
    for (const auto& entry : entries) {
        if (!has_json_extension(entry)) continue;
        fs::path path = folder / entry.native;
        const auto bytes = platform::read_file(path);
        if (!bytes) continue;
        auto event = parse_event(*bytes);
        if (!event) continue;
        events.push_back(QueuedEvent{std::move(*event), std::move(path)});
    }
    std::stable_sort(events.begin(), events.end(), [](const QueuedEvent& a, const QueuedEvent& b) {
        if (a.event.at != b.event.at) return a.event.at < b.event.at;
        return is_start_kind(a.event.kind) && !is_start_kind(b.event.kind);
    });
    return events;
}

}  // namespace

IoResult<void> write_event(const fs::path& path, std::string_view id, EventKind kind, Clock clock) {
    try {
        return write_event_unguarded(path, id, kind, clock);
    } catch (const std::exception&) {
        return std::unexpected(out_of_memory());
    }
}

void queue_event(const fs::path& folder, std::string_view id, EventKind kind,
                 std::string_view suffix, Clock clock) {
    try {
        queue_event_unguarded(folder, id, kind, suffix, clock);
    } catch (const std::exception&) {
    }
}

std::string record_install_started(const fs::path& folder, Clock clock) {
    try {
        std::string id = new_uuid_v4().value_or(std::string());
        queue_event_unguarded(folder, id, EventKind::InstallStarted, "start", clock);
        return id;
    } catch (const std::exception&) {
        return {};
    }
}

void record_first_open(const fs::path& folder, bool known_install, Clock clock) {
    try {
        record_first_open_unguarded(folder, known_install, clock);
    } catch (const std::exception&) {
    }
}

IoResult<std::vector<QueuedEvent>> read_queued_events(const fs::path& folder) {
    try {
        return read_queued_events_unguarded(folder);
    } catch (const std::exception&) {
        return std::unexpected(out_of_memory());
    }
}

}  // namespace tirnel::telemetry
