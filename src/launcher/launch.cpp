#include "launcher/launch.hpp"

#include <fmt/format.h>

#include "launcher/settings.hpp"
#include "patcher/fetch.hpp"
#include "patcher/local.hpp"
#include "patcher/validate.hpp"
#include "platform/platform.hpp"

namespace tirnel::launcher {

namespace {

// Any entry at all counts, a folder or a broken link included; an error while
// looking counts as none.
bool pending_update_exists(const patcher::LauncherConfig& snapshot) {
    const auto info =
        platform::symlink_info(patcher::state_dir(snapshot.install_dir) / "pending.json");
    return info && info->type != platform::EntryType::Missing;
}

bool names_regular_file(const std::filesystem::path& path) {
    const auto info = platform::follow_info(path);
    return info && info->type == platform::EntryType::File;
}

// Every step once the install lock is held; the lock is the caller's.
patcher::Result<void> launch_locked(const patcher::LauncherConfig& snapshot) {
    // Checked before any network access: an unfinished update must be resumed,
    // never played.
    if (pending_update_exists(snapshot)) {
        return std::unexpected(patcher::other_error("Resume the pending update before playing"));
    }
    const auto local = TRY(patcher::load_local_manifest(snapshot));
    if (!local) return std::unexpected(patcher::other_error("no local install"));

    const patcher::Manifest manifest =
        TRY(patcher::fetch_release_manifest(snapshot.patch_url, local->version));
    if (manifest.manifest_version != 2) {
        return std::unexpected(
            patcher::PatchError::unsupported_manifest_version(manifest.manifest_version));
    }
    TRY(patcher::validate_v2_manifest(manifest));

    const std::filesystem::path executable =
        snapshot.install_dir / platform::utf8_path(manifest.executable);
    if (!names_regular_file(executable)) {
        return std::unexpected(patcher::PatchError::other(
            fmt::format("executable missing: {}", platform::path_utf8(executable))));
    }

    // Loaded even when no preset will be applied: a damaged file blocks the
    // launch rather than being ignored silently.
    const LauncherSettings settings = TRY(load_launcher_settings(snapshot.data_dir));
    if (settings.graphics_profile) {
        TRY(apply_graphics_profile(snapshot, manifest, *settings.graphics_profile,
                                   platform::local_app_data()));
    }

    TRY(platform::allow_execution(executable));
    TRY(platform::spawn_process(executable, manifest.executable_args, snapshot.install_dir));
    return {};
}

}  // namespace

patcher::Result<void> launch_game_steps(const patcher::LauncherConfig& snapshot) {
    // Released when this returns, on every path.
    const patcher::InstallLock lock = TRY(patcher::acquire_install_lock(snapshot));
    return launch_locked(snapshot);
}

}  // namespace tirnel::launcher
