#pragma once
// Starting the installed game: everything launch_game does once its caller
// holds op_lock and has taken the configuration snapshot.

#include <filesystem>
#include <optional>

#include "graphics/graphics_profile.hpp"
#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::launcher {

// In order: takes the install lock (failing at once when busy), refuses while
// pending.json exists ("Resume the pending update before playing") or nothing
// is installed ("no local install"), fetches and validates the installed
// version's release manifest, checks the executable ("executable missing:
// {}"), loads launcher.json, applies its graphics preset when one is stored,
// and starts the game with the manifest's arguments in the install folder
// without waiting for it. The install lock is released on every path before
// this returns. On success the caller ends the application with status 0.
// Blocks; runs on a worker thread.
patcher::Result<void> launch_game_steps(const patcher::LauncherConfig& snapshot);

// Rewrites the game's settings file for `profile`: refuses while a game
// executable under the Win64 binaries folder cannot be opened for writing (the
// game is running), keeps a byte-exact backup of the previous file, and
// replaces the file through a temporary file that is deleted on failure.
// `local_app_data` is the per-user local application-data folder, none when
// it cannot be determined.
patcher::Result<void> apply_graphics_profile(
    const patcher::LauncherConfig& snapshot, const patcher::Manifest& manifest,
    graphics::GraphicsProfile profile, const std::optional<std::filesystem::path>& local_app_data);

}  // namespace tirnel::launcher
