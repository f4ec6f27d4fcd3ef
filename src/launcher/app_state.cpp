#include "launcher/app_state.hpp"

#include <algorithm>

namespace tirnel::launcher {

std::shared_ptr<std::atomic<bool>> SyncRuns::begin_run() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_runs, [](const auto& run) { return run.expired(); });
    m_runs.push_back(flag);
    return flag;
}

void SyncRuns::cancel_all() {
    std::lock_guard lock(m_mutex);
    for (const auto& run : m_runs) {
        if (auto flag = run.lock()) flag->exchange(true);
    }
}

std::size_t SyncRuns::active() const {
    std::lock_guard lock(m_mutex);
    return std::count_if(m_runs.begin(), m_runs.end(),
                         [](const auto& run) { return !run.expired(); });
}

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
        return std::unexpected(broken_lock());
    }
}

patcher::Result<void> store_install_dir(AppState& state, const std::filesystem::path& dir) {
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
