// POSIX per-user folders: the XDG base folders stand in for the Windows known
// folders, the home folder for the drive root of the default install folder.

#include <cstdlib>

#include "platform/platform.hpp"

namespace tirnel::platform {

namespace {

std::optional<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0') return std::nullopt;
    return fs::path(h);
}

// The XDG rule: a variable that is unset, empty or relative is ignored.
std::optional<fs::path> xdg(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v != nullptr && *v == '/') return fs::path(v);
    auto h = home();
    if (!h) return std::nullopt;
    return *h / fs::path(fallback);
}

}  // namespace

std::optional<fs::path> roaming_app_data() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
std::optional<fs::path> local_app_data() {
    return xdg("XDG_DATA_HOME", ".local/share");
}

fs::path default_install_dir() {
    auto h = home();
    return h ? *h / "TirnelV2" : fs::path("TirnelV2");
}

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace tirnel::platform
