#pragma once
// The application context that the shell runs with: the generated
// configuration, the package information, the asset table and the window
// icon. Built once, on the context thread, before the event loop starts.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patcher/error.hpp"
#include "shell/app_config_types.hpp"
#include "shell/assets.hpp"
#include "shell/semver.hpp"

namespace tirnel::shell {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string package_name;
    std::vector<std::string> authors;
    std::string description;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
    std::string install_mode;
};

// The window icon: 32 x 32 pixels, RGBA, row by row.
struct WindowIcon {
    static constexpr int k_size = 32;
    std::span<const std::uint8_t, 4096> rgba;
};

struct AppContext {
    std::string product_name;
    std::string identifier;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    // Where window "main" loads its page: the app's own origin plus the start
    // page, or the development server.
    std::string start_url;
    // The origins whose top-frame page may call the shell.
    std::vector<std::string> app_origins;
    UpdaterSettings updater;
    AssetSet assets;
    WindowIcon icon;
};

// The scheme and origin under which the embedded page is served here.
inline constexpr std::string_view k_app_scheme = "tirnel";
inline constexpr std::string_view k_app_origin = "tirnel://tirnel.localhost";

// Assembles the context from the generated configuration and assets. Fails
// when the development URL or the version does not parse.
patcher::Result<AppContext> build_app_context(AssetSet assets);

}  // namespace tirnel::shell
