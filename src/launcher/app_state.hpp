#pragma once
// AppState: the one state every command shares for the life of the launcher.

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "launcher/sync_runs.hpp"
#include "launcher/task_runtime.hpp"
#include "patcher/config.hpp"
#include "patcher/error.hpp"

namespace tirnel::launcher {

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
