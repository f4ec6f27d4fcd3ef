#pragma once
// AppState: the one state every command shares for the life of the launcher.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "launcher/task_runtime.hpp"
#include "patcher/config.hpp"
#include "patcher/error.hpp"

namespace tirnel::launcher {

// The cancel flags of the syncs that are dispatched and not finished, one for
// each run. A run's flag is made when its start_sync is dispatched, before it
// waits for a lane or the install lock, so a Cancel that comes meanwhile is
// kept; and since no run shares its flag, no other start_sync, busy or in
// another folder, can clear it.
class SyncRuns {
  public:
    // A new, uncancelled flag. The run counts as active while any reference
    // to the flag lives: the caller keeps one until the run has ended.
    std::shared_ptr<std::atomic<bool>> begin_run();
    // Raises the flag of every active run; with none active, does nothing.
    void cancel_all();
    std::size_t active() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<std::atomic<bool>>> m_runs;
};

struct AppState {
    AppState(patcher::LauncherConfig config, std::optional<std::filesystem::path> telemetry);

    // data_dir/"telemetry", only while the built-in patch server is in use.
    const std::optional<std::filesystem::path> telemetry_dir;
    // Each start_sync's own cancel flag; cancel_sync raises them all.
    SyncRuns sync_runs;
    // Serialises the commands that read or change launcher.json or start the game.
    OpLock op_lock;

    // Read only through config_snapshot, written only through store_install_dir.
    mutable std::shared_mutex config_mutex;
    patcher::LauncherConfig config;
    // Set when a writer failed half-way while holding config_mutex; every later
    // reader and writer then stops with "cfg lock".
    bool config_broken = false;
};

// A copy of the configuration under the read side of its lock; Other "cfg lock"
// when the lock was left broken.
patcher::Result<patcher::LauncherConfig> config_snapshot(const AppState& state);

// Stores a new install folder under the write side; "cfg lock" as above.
patcher::Result<void> store_install_dir(AppState& state, const std::filesystem::path& dir);

}  // namespace tirnel::launcher
