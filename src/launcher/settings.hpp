#pragma once
// launcher.json in the launcher's data folder: the install folder the player
// chose and the graphics preset to apply at launch.
//
// Written pretty (two spaces), both keys always present in this order, null
// for none, no newline after the closing brace. Read from an object (keys may
// be missing or null, unknown keys skipped, a repeated key is "duplicate field
// `{}`") or from an array of at most two values in key order; any other value
// is "invalid type: ..., expected struct LauncherSettings".
//
// These functions block on the file system: callers on the task runtime run
// them on its blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/graphics_profile.hpp"
#include "patcher/error.hpp"

namespace tirnel::launcher {

inline constexpr char k_launcher_settings_file[] = "launcher.json";

struct LauncherSettings {
    std::optional<std::filesystem::path> install_dir;
    std::optional<graphics::GraphicsProfile> graphics_profile;
    bool operator==(const LauncherSettings&) const = default;
};

// The reader above over the whole text; failures are Json with the reader's
// message and position.
patcher::Result<LauncherSettings> parse_launcher_settings(std::string_view text);
// The exact bytes of the file. Json "path contains invalid UTF-8 characters"
// for an install folder that is not valid Unicode.
patcher::Result<std::string> serialize_launcher_settings(const LauncherSettings& settings);

// Reads data_dir/launcher.json. An absent file gives both fields none; any
// other read error is Io; a file that does not parse is Json.
patcher::Result<LauncherSettings> load_launcher_settings(const std::filesystem::path& data_dir);
// Writes data_dir/launcher.json durably: data_dir created with its parents,
// the bytes to launcher.json.tmp, flushed, renamed over the file. A failure
// leaves the old file untouched (and may leave the .tmp file, which the next
// save overwrites).
patcher::Result<void> save_launcher_settings(const std::filesystem::path& data_dir,
                                             const LauncherSettings& settings);

}  // namespace tirnel::launcher
