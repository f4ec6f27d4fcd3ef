#pragma once
// An installed release of the stand-in game, the patch server that serves its
// manifest, and the launcher's data and per-user folders: what every launch
// test starts from.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/graphics_profile.hpp"
#include "patcher/config.hpp"
#include "patcher/manifest.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::test {

inline constexpr const char* k_game_binary = "Kestrun/Binaries/Win64/Kestrun-Win64-Shipping.exe";
inline constexpr const char* k_version = "1.4.0";

class LaunchFixture : public ::testing::Test {
  protected:
    LaunchFixture();
    ~LaunchFixture() override;

    // Answers every request for the installed version's manifest with `manifest`.
    void serve_manifest(const patcher::Manifest& manifest);
    // Stores launcher.json with this preset (and no install folder).
    void store_profile(std::optional<graphics::GraphicsProfile> profile);

    // The per-user settings file of this (installed) build.
    std::filesystem::path settings_path() const;
    std::filesystem::path backup_path() const;
    std::filesystem::path temp_path() const;

    // Waits up to 10 s for the stand-in game's record; its lines, or none.
    std::optional<std::vector<std::string>> game_record() const;
    bool game_started() const { return std::filesystem::exists(record); }

    // Every file under the install folder and the per-user folder with its
    // bytes, install.lock aside: what a refused launch must leave as it was.
    std::map<std::string, std::string> disk_snapshot() const;

    ScratchDir dir;
    std::filesystem::path install = dir / "install";
    std::filesystem::path local = dir / "local";
    std::filesystem::path record = dir / "record.txt";
    HttpServer server;
    patcher::Manifest manifest;
    patcher::LauncherConfig config;
};

}  // namespace tirnel::test
