#pragma once
// The install folder's state folder ".tirnel-update": the local manifest and
// the install lock that keeps syncs and launches of any process apart.

#include <filesystem>
#include <optional>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/manifest.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

// install_dir/.tirnel-update/local-manifest.json; a plain join.
std::filesystem::path local_manifest_path(const LauncherConfig& config);

// The installed release, or nothing when local-manifest.json is absent.
// Io for any other read failure, Json when it does not parse.
Result<std::optional<LocalManifest>> load_local_manifest(const LauncherConfig& config);

// The install lock while it is held: an open handle of install.lock with an
// exclusive lock on it. Closing it (destruction) or the end of the process
// releases the lock; the file stays.
class InstallLock {
  public:
    explicit InstallLock(platform::File file) : m_file(std::move(file)) {}
    void release() { m_file = platform::File(); }

  private:
    platform::File m_file;
};

// Takes the install lock of config.install_dir: checks the paths of
// Kestrun.exe and install.lock with safe_install_join (a reparse point on the
// way refuses the folder before anything is created), creates the state
// folder, opens install.lock (created when missing, never truncated) and locks
// it without waiting. A lock held through any other handle, in this process or
// another, fails at once with "installation is busy: {system text}".
Result<InstallLock> acquire_install_lock(const LauncherConfig& config);

}  // namespace tirnel::patcher
