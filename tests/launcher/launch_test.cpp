// The game launch against a loopback patch server and the stand-in game.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "graphics/ini.hpp"
#include "launch_fixture.hpp"
#include "launcher/launch.hpp"
#include "launcher/settings.hpp"
#include "patcher/local.hpp"
#include "patcher/validate.hpp"
#include "reliability/tmpfs.hpp"
#include "support/process.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using graphics::GraphicsProfile;

// Compares the whole line, so a value with extra text after it doesn't count.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Strips the four characters of "arg" and the tab, and keeps the order in which the game received
// its arguments.
std::vector<std::string> args_of(const std::vector<std::string>& lines) {
    std::vector<std::string> args;
    for (const auto& l : lines) {
        if (l.starts_with("arg\t")) args.push_back(l.substr(4));
    }
    return args;
}

using LaunchTest = LaunchFixture;

// Launches twice with different presets: the first run covers the arguments, working folder and
// environment, the second shows which text the backup keeps.
TEST_F(LaunchTest, StartsTheGameWithTheReleaseArgumentsAndRewritesTheSettings) {
    store_profile(GraphicsProfile::High);
    // CRLF line ends and an unrelated section, so the comparison also covers text that the preset
    // has no reason to touch.
    const std::string original = "[ScalabilityGroups]\r\nsg.ShadowQuality=0\r\n[Other]\r\nx=1\r\n";
    write_file(settings_path(), original);

    const auto launched = launcher::launch_game_steps(config);
    ASSERT_TRUE(launched) << launched.error().display();

    const auto lines = game_record();
    ASSERT_TRUE(lines) << "the game never started";
    EXPECT_EQ(args_of(*lines), manifest.executable_args);
    EXPECT_EQ(lines->front(), "cwd\t" + install.string());
    EXPECT_TRUE(has_line(*lines, "env\tTIRNEL_STAND_IN_MARK=inherited"));

    // The expected text comes from the same function the launch uses. This test therefore checks
    // what is read, written and backed up, and not the rewriting rules themselves.
    const std::string first = graphics::apply_profile_to_ini(original, GraphicsProfile::High);
    EXPECT_EQ(read_file(settings_path()), first);
    EXPECT_EQ(read_file(backup_path()), original);
    EXPECT_FALSE(fs::exists(temp_path()));
    // The install lock is free again once the command is done.
    EXPECT_TRUE(patcher::acquire_install_lock(config));

    // The backup always holds the file as it was before the latest rewrite.
    fs::remove(record);
    store_profile(GraphicsProfile::SteamDeck);
    ASSERT_TRUE(launcher::launch_game_steps(config));
    // The backup now holds the High version and no longer the player's original text, because the
    // second launch overwrote it.
    EXPECT_EQ(read_file(backup_path()), first);
    EXPECT_EQ(read_file(settings_path()),
              graphics::apply_profile_to_ini(first, GraphicsProfile::SteamDeck));
}

TEST_F(LaunchTest, WithoutAPresetTheSettingsAreNeverTouched) {
    // No launcher.json at all; the running-game test does not run either, so a
    // missing Win64 binary does not stop the launch.
    fs::remove(install / k_game_binary);
    ASSERT_TRUE(launcher::launch_game_steps(config));
    ASSERT_TRUE(game_record());
    EXPECT_FALSE(fs::exists(local / "Kestrun"));

    // Without this, the record from the first launch would satisfy game_record and hide a second
    // game that didn't start.
    fs::remove(record);
    store_profile(std::nullopt);
    // A UTF-16 mark followed by a single byte, half a code unit. The launch succeeds only because
    // the file isn't read when no preset is stored.
    write_file(settings_path(), "\xFF\xFE\x41");  // would not even decode
    ASSERT_TRUE(launcher::launch_game_steps(config));
    ASSERT_TRUE(game_record());
    EXPECT_EQ(read_file(settings_path()), "\xFF\xFE\x41");
    EXPECT_FALSE(fs::exists(backup_path()));
}

TEST_F(LaunchTest, SettingsFileEncodings) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no settings file
        std::string text_before;            // its decoded text
    };
    using namespace std::string_literals;
    // The UTF-16 text holds zero bytes, so it needs the s suffix to keep its full length, and its
    // digit 1 is written \x31 because \0 followed by 1 would be read as one octal escape. The
    // UTF-16 mark is gone from the decoded text and the result is written as UTF-8, while a UTF-8
    // mark counts as text and stays.
    const Case cases[] = {
        {"absent", std::nullopt, ""},
        {"utf-16 with its mark", "\xFF\xFE[\0A\0]\0\n\0\xE9\0=\0\x31\0\n\0"s, "[A]\n\xC3\xA9=1\n"},
        {"utf-8 with a mark", "\xEF\xBB\xBF[A]\nb=1\n", "\xEF\xBB\xBF[A]\nb=1\n"},
    };
    // Stored once, ahead of the loop: launcher.json lies in the data folder, which removing the
    // per-user folder doesn't touch.
    store_profile(GraphicsProfile::Medium);
    for (const auto& c : cases) {
        fs::remove_all(local);
        if (c.before) write_file(settings_path(), *c.before);
        ASSERT_TRUE(launcher::launch_game_steps(config)) << c.name;
        EXPECT_EQ(read_file(settings_path()),
                  graphics::apply_profile_to_ini(c.text_before, GraphicsProfile::Medium))
            << c.name;
        if (c.before) {
            // The backup keeps the original bytes, so the UTF-16 file is saved in its own encoding
            // and not as the decoded text.
            EXPECT_EQ(read_file(backup_path()), *c.before) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(backup_path())) << c.name;
        }
    }
}

// Every refusal: its reply, no game, nothing changed on disk, and the install
// lock free afterwards.
TEST_F(LaunchTest, RefusalsLeaveEverythingAsItWas) {
    const std::string settings_before = "[ScalabilityGroups]\nsg.ShadowQuality=1\n";
    const auto installed_path = (install / "Kestrun.exe").string();
    // The lock and the running game live out here because the arrange functions return before the
    // launch is tried, and both have to last until it has been refused.
    std::optional<patcher::InstallLock> held;
    std::optional<BackgroundProcess> running;
    // Shared by two cases: a game binary that is missing and one that is running get the same
    // reply.
    const std::string busy =
        "Close Tirnel before applying graphics settings, and check that the game folder is "
        "writable.";

    // Data for one refusal: arrange breaks a single thing in an otherwise launchable install, so
    // the reply can be traced to it.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;         // the whole reply, or its start when it ends in "*"
        bool backup_written = false;  // the one change a failed replace leaves
    };
    const Case cases[] = {
        {"install lock held elsewhere", [&] { held = *patcher::acquire_install_lock(config); },
         "installation is busy: *"},
        {"pending update, even as a folder",
         [&] { fs::create_directories(patcher::state_dir(install) / "pending.json"); },
         "Resume the pending update before playing"},
        {"nothing installed",
         [&] { fs::remove(patcher::state_dir(install) / "local-manifest.json"); },
         "no local install"},
        {"local manifest damaged",
         [&] { write_file(patcher::state_dir(install) / "local-manifest.json", "{"); }, "json: *"},
        {"manifest not on the server",
         [&] { server.script("/releases/1.4.0/manifest.json", Response::status_only(404)); },
         "http: *"},
        {"manifest of another format",
         [&] {
             // Changes a copy, because the fixture's own manifest is served again after each case.
             auto m = manifest;
             m.manifest_version = 3;
             serve_manifest(m);
         },
         "unsupported manifest version 3"},
        {"manifest breaking a rule",
         [&] {
             auto m = manifest;
             m.file_count += 1;
             serve_manifest(m);
         },
         patcher::validate_v2_manifest([&] {
             auto m = manifest;
             m.file_count += 1;
             return m;
         }())
             .error()
             .display()},
        {"executable missing", [&] { fs::remove(install / "Kestrun.exe"); },
         "executable missing: " + installed_path},
        {"launcher.json damaged",
         [&] { write_file(config.data_dir / "launcher.json", "{\"graphics_profile\":\"High\"}"); },
         "json: unknown variant `High`*"},
        {"a game binary missing", [&] { fs::remove(install / k_game_binary); }, busy},
        {"the game running",
         [&] {
             // The held game gets a record path of its own. Writing to the fixture's record would
             // make game_started() true although the launch started nothing.
             running.emplace(
                 std::vector<std::string>{(install / k_game_binary).string()},
                 ProcessOptions{.env = {{"TIRNEL_STAND_IN_HOLD", (dir / "stop").string()},
                                        {"TIRNEL_STAND_IN_RECORD", (dir / "held").string()}}});
             // Waits up to 500 times 10 ms, 5 seconds, until the process has written its record,
             // so the launch doesn't look for it before it is up.
             for (int i = 0; i < 500 && !fs::exists(dir / "held"); ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         },
         busy},
        {"release redirects the configuration",
         [&] {
             // The added argument would send the game's settings elsewhere, so a preset written to
             // the usual file would have no effect.
             auto m = manifest;
             m.executable_args.push_back("-UserDir=C:\\Elsewhere");
             serve_manifest(m);
         },
         "This game release redirects its configuration. Select Use in-game settings to launch "
         "it."},
        {"settings file unreadable",
         [&] {
             // A folder with something in it stands where the file should be, so it can't be read
             // as a file.
             fs::remove(settings_path());
             fs::create_directories(settings_path() / "x");
         },
         "io: *"},
        {"settings file not text", [&] { write_file(settings_path(), "\xFF\xFE\x41"); },
         "Invalid UTF-16 game settings"},
        {"settings folder cannot be made",
         [&] {
             // A regular file takes the place of the Kestrun folder, so no path beneath it can be
             // created.
             fs::remove_all(local / "Kestrun");
             write_file(local / "Kestrun", "");
         },
         "io: *"},
        {"backup cannot be written", [&] { fs::create_directories(backup_path() / "x"); }, "io: *"},
        {"temporary file cannot be written", [&] { fs::create_directories(temp_path() / "x"); },
         "io: *", true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears a launcher.json damaged by an earlier case before a good one is stored.
        fs::remove_all(config.data_dir);
        // A preset has to be stored, because without one the launch skips the settings steps and
        // the later cases would start the game.
        store_profile(GraphicsProfile::Low);
        write_file(settings_path(), settings_before);
        c.arrange();
        // Taken after arrange, so the damage itself is part of the baseline and only what the
        // launch does can differ.
        const auto before = disk_snapshot();
        server.clear_requests();

        const auto result = launcher::launch_game_steps(config);
        ASSERT_FALSE(result);
        const std::string reply = result.error().display();
        // Drops the star and compares the start only, for replies that end in text from the system
        // or a library.
        if (c.expected.ends_with('*')) {
            EXPECT_TRUE(reply.starts_with(c.expected.substr(0, c.expected.size() - 1))) << reply;
        } else {
            EXPECT_EQ(reply, c.expected);
        }
        EXPECT_FALSE(game_started());
        auto after = disk_snapshot();
        if (c.backup_written) {
            EXPECT_EQ(read_file(backup_path()), settings_before);
            // The backup is written before the temporary file, so in this one case it is a new
            // entry and has to be taken out before comparing.
            after.erase(backup_path().string());
        }
        EXPECT_EQ(after, before);

        // In the first case the test itself holds the lock, so it must let go before checking that
        // the launch left none behind.
        held.reset();
        EXPECT_TRUE(patcher::acquire_install_lock(config));
        if (running) {
            // The held game exits once this file appears. It is waited for here, so its binary is
            // no longer in use when it is rewritten below, and the file is removed so that it
            // can't end a later one.
            write_file(dir / "stop", "");
            running->wait();
            running.reset();
            fs::remove(dir / "stop");
        }
        // Put the release back as installed.
        serve_manifest(manifest);
        // One case makes pending.json a folder, hence remove_all rather than remove.
        fs::remove_all(patcher::state_dir(install) / "pending.json");
        fs::remove_all(local);
        const auto program = read_file(TIRNEL_STAND_IN_GAME);
        // Some cases deleted one of these programs. A newly written file isn't executable, so the
        // permissions are set again.
        for (const char* exe : {"Kestrun.exe", k_game_binary}) {
            write_file(install / exe, program);
            fs::permissions(install / exe, fs::perms::owner_all);
        }
        write_file(
            patcher::state_dir(install) / "local-manifest.json",
            *patcher::serialize_local_manifest(patcher::local_manifest_from(manifest, install)));
    }
}

// The pending update is noticed before the manifest is fetched, so the launch is refused without
// any traffic.
TEST_F(LaunchTest, RefusalsBeforeTheNetworkSendNoRequest) {
    fs::create_directories(patcher::state_dir(install) / "pending.json");
    ASSERT_FALSE(launcher::launch_game_steps(config));
    EXPECT_TRUE(server.requests().empty());
}

// A 503 counts as a failure worth retrying: exactly five requests are made before the launch gives
// up with an http error.
TEST_F(LaunchTest, AnUnreachableServerGetsFiveAttemptsAndNoGame) {
    server.script("/releases/1.4.0/manifest.json", Response::status_only(503));
    const auto result = launcher::launch_game_steps(config);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("http: ")) << result.error().display();
    EXPECT_EQ(server.requests("/releases/1.4.0/manifest.json").size(), 5u);
    EXPECT_FALSE(game_started());
}

// The settings are rewritten before the game is started, and a failed start doesn't undo that.
TEST_F(LaunchTest, AGameThatCannotStartKeepsTheRewrittenSettings) {
    store_profile(GraphicsProfile::UltraHigh);
    write_file(install / "Kestrun.exe", "not a program");
    // The file is marked executable so that its content, and not a missing permission, is what
    // stops the start.
    fs::permissions(install / "Kestrun.exe", fs::perms::owner_all);
    const auto result = launcher::launch_game_steps(config);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("io: ")) << result.error().display();
    // No settings file existed, so the preset was applied to empty text.
    EXPECT_EQ(read_file(settings_path()),
              graphics::apply_profile_to_ini("", GraphicsProfile::UltraHigh));
    EXPECT_TRUE(patcher::acquire_install_lock(config));
}

TEST_F(LaunchTest, AReplaceThatRunsOutOfSpaceRemovesItsTemporaryFile) {
    // Two pages: the settings file and its backup fill the folder, so the new
    // text fails part-way into its temporary file.
    std::string why;
    // tmpfs hands out whole pages, so with 4096-byte pages 8192 bytes hold two small files: the
    // settings take one page, the backup the other, and nothing is left for the new text.
    const auto disk = TmpfsMount::mount(settings_path().parent_path(), 8192, why);
    ASSERT_TRUE(disk) << why;
    const std::string original = "[ScalabilityGroups]\nsg.ShadowQuality=1\n";
    write_file(settings_path(), original);
    // Goes to the data folder outside the small mount, so it uses none of the two pages.
    store_profile(GraphicsProfile::Low);

    const auto result = launcher::launch_game_steps(config);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("io: ")) << result.error().display();
    // The new text goes to the temporary file first, so running out of space leaves the settings
    // file whole.
    EXPECT_EQ(read_file(settings_path()), original);
    EXPECT_EQ(read_file(backup_path()), original);
    EXPECT_FALSE(fs::exists(temp_path()));
    EXPECT_FALSE(game_started());
}

// Calls the settings step directly with no per-user folder, since the fixture sets XDG_DATA_HOME
// and a full launch would find one.
TEST_F(LaunchTest, NoPerUserFolderMeansNoSettingsRewrite) {
    const auto result =
        launcher::apply_graphics_profile(config, manifest, GraphicsProfile::Low, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Cannot locate your game settings folder");
}

}  // namespace
}  // namespace tirnel::test
