#pragma once
// The settings every sync and launch runs with.

#include <filesystem>
#include <string>

namespace tirnel::patcher {

struct LauncherConfig {
    std::string patch_url;              // patch base URL, no trailing "/"
    std::filesystem::path install_dir;  // the install folder
    std::filesystem::path data_dir;     // the launcher's per-user folder; unused by the engine
};

// The install's state folder: install_dir joined plainly with ".tirnel-update".
inline std::filesystem::path state_dir(const std::filesystem::path& install_dir) {
    return install_dir / ".tirnel-update";
}

}  // namespace tirnel::patcher
