#include "shell/acl.hpp"

#include <fmt/format.h>

#include <cctype>

namespace tirnel::shell {

namespace {

// One grant: a plugin and one of its commands ("*": every command of it).
struct Grant {
    std::string_view plugin;
    std::string_view command;
};

// 1. the shell's core default set: queries about the application, its
// windows, web views and paths; images, menus and trays; events; closing of
// resources. Of the window operations only queries and the internal maximize
// toggle: the page cannot move, resize, hide, close or retitle the window.
// 2. the file dialog's defaults; 3. the opener's defaults (URL scope below);
// 4. the process plugin's restart alone (not exit); 5. the updater's defaults.
constexpr Grant k_grants[] = {
    {"app", "version"},
    {"app", "name"},
    {"app", "identifier"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"resources", "close"},
    {"image", "*"},
    {"menu", "*"},
    {"tray", "*"},
    {"path", "*"},
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "available_monitors"},
    {"window", "theme"},
    {"window", "internal_toggle_maximize"},
    {"dialog", "open"},
    {"dialog", "save"},
    {"dialog", "message"},
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    {"process", "restart"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
};

constexpr std::string_view k_open_scope[] = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

std::optional<PluginCommand> split_plugin_command(std::string_view cmd) {
    constexpr std::string_view prefix = "plugin:";
    if (!cmd.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = cmd.substr(prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
        return PluginCommand{rest, {}};
    }
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool command_granted(std::string_view cmd) {
    const auto plugin = split_plugin_command(cmd);
    if (!plugin) return true;
    if (plugin->command.empty()) return false;
    for (const auto& grant : k_grants) {
        if (grant.plugin == plugin->plugin &&
            (grant.command == "*" || grant.command == plugin->command)) {
            return true;
        }
    }
    return false;
}

std::string acl_refusal(std::string_view cmd) {
    return fmt::format("Command {} not allowed by ACL", cmd);
}

bool url_in_open_scope(std::string_view url) {
    // The patterns' scheme part is matched as the URL parser would see it:
    // case-blind, so "HTTPS://x" is in scope and "file:" never is.
    for (const auto pattern : k_open_scope) {
        if (url.size() < pattern.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < pattern.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(url[i])) == pattern[i];
        }
        if (same) return true;
    }
    return false;
}

std::string open_scope_refusal(std::string_view url, std::optional<std::string_view> program) {
    return fmt::format("Not allowed to open url {}{}", url,
                       program ? fmt::format(" with {}", *program) : std::string());
}

}  // namespace tirnel::shell
