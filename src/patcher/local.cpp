/*
 * Locates and loads the local manifest and takes the install lock, passing failures on as Result
 * errors.
 */
#include "patcher/local.hpp"

#include "patcher/paths.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

fs::path local_manifest_path(const LauncherConfig& config) {
    return state_dir(config.install_dir) / "local-manifest.json";
}

Result<std::optional<LocalManifest>> load_local_manifest(const LauncherConfig& config) {
    auto bytes = platform::read_file(local_manifest_path(config));
    if (!bytes) {
        // An absent file is a success with an empty optional, which keeps "nothing installed"
        // apart from a failed read.
        if (bytes.error().kind() == platform::IoErrorKind::NotFound) return std::nullopt;
        return std::unexpected(std::move(bytes).error());
    }
    return TRY(parse_local_manifest(*bytes));
}

Result<InstallLock> acquire_install_lock(const LauncherConfig& config) {
    // The joined path is dropped; the call matters for its refusal, which must come before
    // create_dirs.
    TRY(safe_install_join(config.install_dir, "Kestrun.exe"));
    const fs::path state = state_dir(config.install_dir);
    TRY(safe_install_join(state, "install.lock"));
    TRY(platform::create_dirs(state));
    auto file = TRY(platform::open_lock_file(state / "install.lock"));
    if (auto locked = platform::lock_exclusive_nowait(file); !locked) {
        return std::unexpected(other_error("installation is busy: " + locked.error().display()));
    }
    // Moving the handle out keeps it open, and with it the lock.
    return InstallLock(std::move(file));
}

}  // namespace tirnel::patcher
