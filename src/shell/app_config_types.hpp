#pragma once
// The shapes of the launcher's built-in application configuration. The values
// are generated at build time from config/tirnel.conf.json.in
// (app_config_gen.hpp); nothing of it is read at run time.

#include <string_view>

namespace tirnel::shell {

// One window of the configuration. Members in the order the generator writes.
struct WindowConfig {
    std::string_view label;
    std::string_view url;  // start page, a path of the app's own origin
    std::string_view title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool create_at_start = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool incognito = false;
    bool secure_scheme = false;
};

}  // namespace tirnel::shell
