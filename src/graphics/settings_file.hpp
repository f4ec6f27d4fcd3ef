#pragma once
// Where the game keeps its user settings file, and how its bytes become text.

#include <filesystem>
#include <string>
#include <string_view>

#include "patcher/error.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::graphics {

inline constexpr std::string_view k_redirect_message =
    "This game release redirects its configuration. Select Use in-game settings to launch it.";

// The settings file of the release: {base}/Kestrun/Saved/Config/Windows/
// GameUserSettings.ini, where base is `user_dir` (the per-user local
// application-data folder) or `install_dir` depending on the release's
// arguments and on whether it is an installed build. Fails (Other, the
// redirect message) when an argument moves the game's configuration
// elsewhere. Examines one file under install_dir; never fails on that.
patcher::Result<std::filesystem::path> game_user_settings_path(
    const std::filesystem::path& install_dir, const patcher::Manifest& manifest,
    const std::filesystem::path& user_dir);

// The text of the settings file: UTF-16 LE when it starts with FF FE (the
// mark removed), else UTF-8 (a UTF-8 mark kept as the first character).
// Fails with Other: "Invalid UTF-16 game settings" (odd length), "invalid
// utf-16: lone surrogate found", "invalid utf-8 sequence of {n} bytes from
// index {i}" or "incomplete utf-8 byte sequence from index {i}".
patcher::Result<std::string> decode_settings_text(std::string_view bytes);

}  // namespace tirnel::graphics
