/*
 * Guards the launcher's configuration with one reader-writer lock: readers copy it whole under the
 * shared side, a folder change takes the exclusive side, and a change that throws sets a flag on
 * which both functions return the same error.
 */
#include "launcher/app_state.hpp"

namespace tirnel::launcher {

AppState::AppState(patcher::LauncherConfig initial, std::optional<std::filesystem::path> telemetry)
    : telemetry_dir(std::move(telemetry)), config(std::move(initial)) {}

static patcher::PatchError broken_lock() {
    return patcher::other_error("cfg lock");
}

patcher::Result<patcher::LauncherConfig> config_snapshot(const AppState& state) {
    std::shared_lock lock(state.config_mutex);
    if (state.config_broken) return std::unexpected(broken_lock());
    try {
        return state.config;
    } catch (...) {
        // A copy that throws leaves the shared configuration untouched, so the flag stays clear
        // and a later snapshot can still succeed.
        return std::unexpected(broken_lock());
    }
}

patcher::Result<void> store_install_dir(AppState& state, const std::filesystem::path& dir) {
    // Exclusive, so no snapshot can copy the path while it is half assigned.
    std::unique_lock lock(state.config_mutex);
    if (state.config_broken) return std::unexpected(broken_lock());
    try {
        state.config.install_dir = dir;
    } catch (...) {
        // A failed assignment may leave the path half-built: refuse every
        // later snapshot rather than hand out a damaged folder.
        state.config_broken = true;
        return std::unexpected(broken_lock());
    }
    return {};
}

}  // namespace tirnel::launcher
