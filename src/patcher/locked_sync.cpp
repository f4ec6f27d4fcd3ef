/*
 * Wraps sync_release in the install lock and decides whether the run counts as a first install,
 * since only such a run gets events. The decision is read from the state folder before the sync
 * starts. The marker file carries it from one run to the next: it is created ahead of the sync,
 * removed on success, and kept after a failure only while pending.json may still be there.
 */
#include "patcher/locked_sync.hpp"

#include <optional>

#include "patcher/local.hpp"
#include "patcher/paths.hpp"
#include "patcher/sync.hpp"
#include "patcher/validate.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

bool is_plain_file(const fs::path& path) {
    auto info = platform::follow_info(path);
    return info && info->type == platform::EntryType::File;
}

// An existence test that fails counts as present.
bool may_exist(const fs::path& path) {
    auto info = platform::follow_info(path);
    return !info || info->type != platform::EntryType::Missing;
}

}  // namespace

Result<SyncSummary> run_locked_sync(const LauncherConfig& config, std::string_view version,
                                    std::atomic<bool>& cancel, bool force_verify,
                                    InstallEvents* events, ProgressSink sink) {
    InstallLock lock = TRY(acquire_install_lock(config));
    if (!is_valid_release_version(version))
        return std::unexpected(other_error("invalid release version"));

    const fs::path state = state_dir(config.install_dir);
    const fs::path pending = state / "pending.json";
    std::optional<fs::path> marker;
    // A refused join leaves marker empty and the sync still runs; only the fresh test below can
    // then make this a first install.
    if (auto joined = safe_install_join(state, "launcher-fresh-install")) marker = *joined;

    // Install events: only for a first install started without verify. A
    // first install is one that left its marker and pending.json behind (A),
    // or a folder with neither a local manifest nor the game executable (B).
    std::optional<std::string> event_id;
    if (events != nullptr && !force_verify) {
        const bool resumed_first = marker && is_plain_file(*marker) && is_plain_file(pending);
        const bool fresh = !may_exist(state / "local-manifest.json") &&
                           !may_exist(config.install_dir / "Kestrun.exe");
        if (resumed_first || fresh) {
            if (marker) {
                // A resumed install already has its marker; a creation that fails is ignored and
                // does not stop the sync.
                if (auto created = platform::open_create_new(*marker)) (void)created->close();
            }
            event_id = events->record_install_started();
        }
    }

    // Held in result instead of going through TRY, because a failure must still reach the event
    // and marker steps below.
    Result<SyncSummary> result =
        sync_release(config, version, cancel, force_verify, std::move(sink));

    if (event_id) {
        if (result) {
            events->queue_event(*event_id, InstallEventKind::InstallCompleted, "end");
            if (marker) (void)platform::remove_file(*marker);
        } else {
            if (!result.error().is_cancelled()) {
                events->queue_event(*event_id, InstallEventKind::InstallFailed, "end");
            }
            // For example, a cancel that leaves pending.json behind keeps the marker, so the next
            // run without force_verify finds both files and counts as a resumed first install.
            if (marker && !may_exist(pending)) (void)platform::remove_file(*marker);
        }
    }
    lock.release();
    return result;
}

}  // namespace tirnel::patcher
