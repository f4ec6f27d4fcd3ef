// Every launcher command through invoke_handler, as the page calls them: the
// replies, the failure texts, and what each leaves on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include "launcher/command_args.hpp"
#include "launcher/core_fixture.hpp"
#include "patcher/local.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

// The value is raw JSON that goes in unchanged, so a string result needs its own quotes:
// ok("\"ultra-high\"") but ok("null").
Answer ok(std::string value) {
    return {true, std::move(value)};
}
// The text is plain and becomes a JSON string here, so fail("cfg lock") expects the reply "cfg
// lock" with the quotes included.
Answer fail(std::string_view text) {
    return {false, json_text(text)};
}

// Builds the whole reply of get_install_state, which the tests compare as text, so key order and
// spacing count. The folder is encoded here, but the three versions are raw JSON: callers pass
// null, or "\"1.0.0\"" with its quotes.
std::string install_state(const fs::path& dir, bool chosen, std::string_view installed,
                          std::string_view pending, std::string_view latest) {
    return "{\"install_dir\":" + json_text(dir.string()) +
           ",\"install_dir_chosen\":" + (chosen ? "true" : "false") +
           ",\"installed_version\":" + std::string(installed) +
           ",\"pending_version\":" + std::string(pending) + ",\"latest\":" + std::string(latest) +
           "}";
}

// The number of entries matters: the tests expect files_downloaded and files_hashed to be 2, and a
// manifest of these files to validate with file_count 2.
const std::vector<SourceFile> k_files = {
    {"Kestrun.exe", "MZ game"},
    {"Content/Paks/base.pak", random_bytes(20'000, 7)},
};

// A name has to match exactly: a capital letter or a trailing space is enough to miss. For such a
// name invoke_handler returns false and leaves the reply unanswered. The arguments are a valid
// empty object, so the name alone decides.
TEST(CommandTable, NamesOutsideTheNineAreLeftToTheShell) {
    ServedReleases served;
    Core core(served.config());
    for (std::string_view name :
         {"Get_install_state", "get_install_state ", "plugin:event|listen", "", "launch"}) {
        auto reply = std::make_shared<RecordingReply>();
        EXPECT_FALSE(
            launcher::invoke_handler(core.state, core.window, core.runtime, name, "{}", reply))
            << name;
        EXPECT_FALSE(reply->answered());
    }
}

TEST(CommandTable, MalformedArgumentsAreRefusedBeforeAnyStep) {
    ServedReleases served;
    Core core(served.config());
    // One byte over the limit, which gives the 32768 against 32767 in the expected text.
    const std::string huge(launcher::k_max_text_arg + 1, 'a');
    struct Case {
        std::string_view cmd;
        std::string args;
        std::string text;
    };
    // Columns count from 1 and point at the last byte of the offending value. In {"path":5} the 5
    // is byte 9; in {"path":null} the value fills bytes 9 to 12, hence column 12. A wrong
    // container is reported at its opening bracket, column 1, and a cut-off object at the last
    // byte present, column 16 in the last case.
    const Case cases[] = {
        {"set_install_dir", "{}",
         "invalid args `path` for command `set_install_dir`: missing required key `path`"},
        {"set_install_dir", R"({"path":5})",
         "invalid args `path` for command `set_install_dir`: invalid type: integer `5`, expected "
         "a string at line 1 column 9"},
        {"set_install_dir", R"({"path":null})",
         "invalid args `path` for command `set_install_dir`: invalid type: null, expected a "
         "string at line 1 column 12"},
        {"set_install_dir", R"(["/x"])",
         "invalid args `path` for command `set_install_dir`: invalid type: sequence, expected a "
         "map of arguments at line 1 column 1"},
        {"set_install_dir", "{\"path\":\"" + huge + "\"}",
         "invalid args `path` for command `set_install_dir`: text of 32768 bytes, longer than "
         "the 32767 allowed"},
        {"start_sync", R"({"forceVerify":true})",
         "invalid args `version` for command `start_sync`: missing required key `version`"},
        {"start_sync", R"({"version":"1.0.0","forceVerify":"yes"})",
         "invalid args `forceVerify` for command `start_sync`: invalid type: string \"yes\", "
         "expected a boolean at line 1 column 38"},
        {"start_sync", R"({"version":"1.0.0","version":"1.0.0"})",
         "invalid args `version` for command `start_sync`: duplicate key `version`"},
        {"set_graphics_profile", R"({"profile":"High"})",
         "invalid args `profile` for command `set_graphics_profile`: unknown variant `High`, "
         "expected one of `steam-deck`, `low`, `medium`, `high`, `ultra-high` at line 1 column "
         "17"},
        {"set_graphics_profile", R"({"profile":1})",
         "invalid args `profile` for command `set_graphics_profile`: invalid type: integer `1`, "
         "expected enum GraphicsProfile at line 1 column 12"},
        {"set_graphics_profile", R"({"profile":"low")",
         "invalid args `profile` for command `set_graphics_profile`: EOF while parsing an object "
         "at line 1 column 16"},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that the case with the oversized path does not flood a failure
        // message.
        SCOPED_TRACE(c.args.substr(0, 60));
        auto reply = core.start(c.cmd, c.args);
        // Refusals answer inside the dispatch, before any step.
        ASSERT_TRUE(reply->answered());
        EXPECT_EQ(reply->wait(), fail(c.text));
    }
    // Checked once after all the cases, because several of them name commands that would create
    // these folders had their arguments been accepted.
    EXPECT_FALSE(fs::exists(served.dir / "data"));
    EXPECT_FALSE(fs::exists(served.dir / "game"));
}

// The system reads a name only up to a NUL: a path holding one would name
// another folder ("nul" for "nul\0tail"). Refused by the reader; nothing made.
TEST(CommandTable, APathHoldingANulIsRefusedAndMakesNothing) {
    ServedReleases served;
    Core core(served.config());
    using namespace std::string_literals;
    const std::string folder = (served.dir / "nul").string();
    // The s suffix keeps the NULs, since a plain literal converted to a string would end at the
    // first one. The four paths hold it in the middle, at the end, at the start and alone.
    for (const std::string& path : {folder + "\0tail"s, folder + "\0"s, "\0"s + folder, "\0"s}) {
        SCOPED_TRACE(json_text(path));
        EXPECT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(path) + "}"),
                  fail("invalid args `path` for command `set_install_dir`: a path cannot hold a "
                       "NUL character"));
    }
    // Had the path been cut at the NUL, the first two spellings would have created exactly this
    // folder.
    EXPECT_FALSE(fs::exists(served.dir / "nul"));
    EXPECT_FALSE(fs::exists(served.dir / "data"));
    EXPECT_EQ(config_snapshot(*core.state)->install_dir, served.dir / "game");
}

// The steps build on each other: each state or file compared below is the result of the commands
// before it, so they cannot be reordered.
TEST(CommandTable, FreshInstallRoadThroughTheCommands) {
    ServedReleases served;
    served.publish("1.0.0", k_files);
    Core core(served.config());
    const fs::path game = served.dir / "game";

    // The configured folder is reported before the player has picked one; install_dir_chosen is
    // what tells the two situations apart.
    EXPECT_EQ(core.call("get_install_state"),
              ok(install_state(game, false, "null", "null", "\"1.0.0\"")));
    EXPECT_EQ(
        core.call("list_versions"),
        ok(R"({"manifest_version":2,"latest":"1.0.0","versions":["1.0.0"],"updated_at":null})"));
    // Choosing the folder that is already the default still counts as a choice: it writes
    // launcher.json, and the later state reports install_dir_chosen as true.
    EXPECT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(game.string()) + "}"),
              ok("null"));
    EXPECT_TRUE(fs::exists(game / ".tirnel-update" / "install.lock"));
    // The file is compared byte for byte: two-space indent, no newline at the end, and an unset
    // profile written as null instead of being left out.
    EXPECT_EQ(
        read_text(served.dir / "data" / "launcher.json"),
        "{\n  \"install_dir\": " + json_text(game.string()) + ",\n  \"graphics_profile\": null\n}");

    auto summary = core.call("start_sync", R"({"version":"1.0.0"})");
    ASSERT_TRUE(summary.ok) << summary.value;
    EXPECT_TRUE(summary.value.starts_with(R"({"version":"1.0.0","files_downloaded":2,)"))
        << summary.value;
    EXPECT_EQ(read_file(game / "Kestrun.exe"), "MZ game");
    auto events = core.window->events();
    ASSERT_FALSE(events.empty());
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "sync-progress");
        EXPECT_TRUE(payload.starts_with("{\"phase\":")) << payload;
    }
    // The expected text is exactly 20 characters long, up to and including the comma, so the
    // figures that follow in the last event do not matter.
    EXPECT_EQ(events.back().second.substr(0, 20), R"({"phase":"complete",)");

    // pending_version is null again: a finished sync leaves no pending manifest behind.
    EXPECT_EQ(core.call("get_install_state"),
              ok(install_state(game, true, "\"1.0.0\"", "null", "\"1.0.0\"")));

    EXPECT_EQ(core.call("get_graphics_profile"), ok("null"));
    EXPECT_EQ(core.call("set_graphics_profile", R"({"profile":"ultra-high"})"), ok("null"));
    EXPECT_EQ(core.call("get_graphics_profile"), ok("\"ultra-high\""));
    // Storing a profile rewrites the same file, so the folder chosen earlier has to survive the
    // change.
    EXPECT_EQ(read_text(served.dir / "data" / "launcher.json"),
              "{\n  \"install_dir\": " + json_text(game.string()) +
                  ",\n  \"graphics_profile\": \"ultra-high\"\n}");
    // A missing profile key is accepted and clears the stored preset, unlike path in
    // set_install_dir, whose absence is an error.
    EXPECT_EQ(core.call("set_graphics_profile", "{}"), ok("null"));
    EXPECT_EQ(core.call("get_graphics_profile"), ok("null"));
}

TEST(CommandTable, AtOnceCommandsAnswerInsideTheDispatch) {
    ServedReleases served;
    Core core(served.config());
    // With no sync running, a cancel still succeeds.
    auto cancel = core.start("cancel_sync");
    ASSERT_TRUE(cancel->answered());
    EXPECT_EQ(cancel->wait(), ok("null"));

    auto open = core.start("open_install_dir");
    ASSERT_TRUE(open->answered());
    EXPECT_EQ(open->wait(), ok("null"));
    // The folder did not exist before; the command makes it and then hands it to the window to
    // open.
    EXPECT_TRUE(fs::is_directory(served.dir / "game"));
    EXPECT_EQ(core.window->opened(), std::vector<fs::path>{served.dir / "game"});

    // A folder that cannot be made is an io failure; nothing is opened.
    write_text(served.dir / "file", "x");
    // The install folder lies below a regular file, so creating it must fail.
    Core blocked({served.server.url("/v2"), served.dir / "file" / "game", served.dir / "data"});
    auto refused = blocked.start("open_install_dir")->wait();
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.starts_with("\"io: ")) << refused.value;
    EXPECT_TRUE(blocked.window->opened().empty());
}

TEST(CommandTable, AFirstInstallIsRecordedWhenTelemetryIsOn) {
    ServedReleases served;
    served.publish("1.0.0", k_files);
    const fs::path telemetry = served.dir / "data" / "telemetry";
    Core core(served.config(), telemetry);
    ASSERT_TRUE(core.call("start_sync", R"({"version":"1.0.0"})").ok);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(telemetry)) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 2u);
    // Directory iteration has no set order, so the start record is moved to the front. Comparing
    // the two bools with > sorts true before false.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.ends_with("start.json") > b.ends_with("start.json");
    });
    EXPECT_TRUE(names[0].ends_with("-start.json")) << names[0];
    // Both records of one run share the first 36 characters of their names, which ties the end to
    // its start.
    EXPECT_EQ(names[1], names[0].substr(0, 36) + "-end.json");
}

TEST(CommandTable, ABrokenConfigurationLockEndsOnlyTheCommand) {
    ServedReleases served;
    Core core(served.config());
    // Sets the broken state by hand, so that each command below which reads the configuration has
    // to fail with the same short text.
    core.state->config_broken = true;
    for (std::string_view cmd : {"get_install_state", "list_versions", "open_install_dir",
                                 "get_graphics_profile", "launch_game"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(core.call(cmd), fail("cfg lock"));
    }
    EXPECT_EQ(
        core.call("set_install_dir", "{\"path\":" + json_text((served.dir / "x").string()) + "}"),
        fail("cfg lock"));
    // The commands that need no configuration still answer.
    EXPECT_EQ(core.call("cancel_sync"), ok("null"));
}

TEST(CommandTable, StartSyncAfterACancelRunsAndForceVerifyHashes) {
    ServedReleases served;
    served.publish("1.0.0", k_files);
    Core core(served.config());
    // A cancel given while nothing runs must not carry over and stop the next sync.
    EXPECT_EQ(core.call("cancel_sync"), ok("null"));
    // An explicit null for forceVerify is accepted, just as leaving the key out is.
    auto first = core.call("start_sync", R"({"version":"1.0.0","forceVerify":null})");
    ASSERT_TRUE(first.ok) << first.value;
    auto verify = core.call("start_sync", R"({"version":"1.0.0","forceVerify":true})");
    ASSERT_TRUE(verify.ok) << verify.value;
    // Nothing changed since the first sync, yet both files are hashed again and none is taken from
    // the cache.
    EXPECT_TRUE(verify.value.ends_with(R"("files_cached":0,"files_hashed":2})")) << verify.value;
    auto bad = core.call("start_sync", R"({"version":"../1"})");
    EXPECT_EQ(bad, fail("invalid release version"));
}

// The system refuses new threads while a lane's are made on first use: the
// call fails with a text, the process goes on, and a later call, once threads
// come again, makes the lane and runs.
TEST(CommandTable, ALaneThatCannotStartFailsOnlyThatCall) {
    ServedReleases served;
    served.publish("1.0.0", k_files);
    // Starts as false so that threads asked for while the core is being built are granted; refusal
    // begins after that.
    std::atomic<bool> refuse{false};
    Core core(served.config(), std::nullopt, 2, [&](std::function<void()> body) {
        if (refuse)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    refuse = true;
    // The wording of this message depends on the platform's library, so the expected text is made
    // from the same error code.
    const std::string why =
        std::make_error_code(std::errc::resource_unavailable_try_again).message();
    EXPECT_EQ(core.call("start_sync", R"({"version":"1.0.0"})"),
              fail("cannot start a thread for start_sync: " + why));
    // The failed call must not stay registered as a running sync, or later calls for this folder
    // would find a run that never ends.
    EXPECT_EQ(core.state->sync_runs.active(), 0u);
    EXPECT_EQ(core.call("get_graphics_profile"), ok("null"));
    refuse = false;
    auto summary = core.call("start_sync", R"({"version":"1.0.0"})");
    EXPECT_TRUE(summary.ok) << summary.value;
}

TEST(CommandTable, SetInstallDirRefusals) {
    ServedReleases served;
    Core core(served.config());
    const auto before = config_snapshot(*core.state).value();
    // On a POSIX system drive letters and backslashes have no special meaning, so even D:\TirnelV2
    // is a relative path here and is refused like the others.
    for (std::string_view path : {"Games/Tirnel", "D:Games", "D:\\TirnelV2", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(path) + "}"),
                  fail("Choose a full game folder path, such as D:\\TirnelV2"));
    }
    // A folder under a file cannot be prepared.
    write_text(served.dir / "file", "x");
    const fs::path under_file = served.dir / "file" / "game";
    auto refused =
        core.call("set_install_dir", "{\"path\":" + json_text(under_file.string()) + "}");
    EXPECT_FALSE(refused.ok);
    // The first 30 characters are compared: the opening quote, the 23 of the fixed words and the
    // first 6 of the folder.
    EXPECT_TRUE(refused.value.starts_with(
        json_text("Cannot use game folder " + under_file.string() + ": io: ").substr(0, 30)))
        << refused.value;
    EXPECT_EQ(config_snapshot(*core.state)->install_dir, before.install_dir);
    EXPECT_FALSE(fs::exists(served.dir / "data" / "launcher.json"));
}

TEST(CommandTable, DamagedLauncherJsonFailsTheSettingsCommandsAndChangesNothing) {
    ServedReleases served;
    Core core(served.config());
    const std::string damaged = "{\"install_dir\": 3}";
    write_text(served.dir / "data" / "launcher.json", damaged);
    // Column 17 is the 3 itself: the key ends at byte 14, followed by the colon and a space.
    const std::string text =
        "json: invalid type: integer `3`, expected a string at line 1 column 17";
    const fs::path chosen = served.dir / "chosen";
    EXPECT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(chosen.string()) + "}"),
              fail(text));
    // The chosen folder was locked, so it was prepared, but not stored.
    EXPECT_TRUE(fs::exists(chosen / ".tirnel-update" / "install.lock"));
    EXPECT_EQ(config_snapshot(*core.state)->install_dir, served.dir / "game");
    EXPECT_EQ(core.call("get_graphics_profile"), fail(text));
    EXPECT_EQ(core.call("set_graphics_profile", R"({"profile":"low"})"), fail(text));
    // The failed write leaves the damaged text as it was instead of replacing it with fresh
    // settings.
    EXPECT_EQ(read_text(served.dir / "data" / "launcher.json"), damaged);
    // get_install_state drops the settings failure.
    auto state = core.call("get_install_state");
    ASSERT_TRUE(state.ok) << state.value;
    EXPECT_NE(state.value.find("\"install_dir_chosen\":false"), std::string::npos);
}

TEST(CommandTable, InstallStateFailuresAndForeignManifests) {
    ServedReleases served;
    served.publish("1.0.0", k_files);
    Core core(served.config());
    const fs::path game = served.dir / "game";
    // A real install comes first, since it creates the state folder and the installed manifest
    // that the following steps work on.
    ASSERT_TRUE(core.call("start_sync", R"({"version":"1.0.0"})").ok);
    const fs::path state_dir = game / ".tirnel-update";

    // Leftovers of a sync are cleaned while the lock is free and nothing is pending.
    write_text(state_dir / "chunks" / std::string(64, 'a'), "x");
    ASSERT_TRUE(core.call("get_install_state").ok);
    EXPECT_FALSE(fs::exists(state_dir / "chunks" / std::string(64, 'a')));

    // pending.json that does not parse, then one that fails validation.
    write_text(state_dir / "pending.json", "{");
    EXPECT_EQ(core.call("get_install_state"),
              fail("json: EOF while parsing an object at line 1 column 1"));
    auto manifest = served.builder.make_manifest("1.1.0", k_files);
    // The manifest lists two files, so a count of 5 parses well but fails validation; setting it
    // back to 2 below makes the same manifest acceptable.
    manifest.file_count = 5;
    write_text(state_dir / "pending.json",
               patcher::write_manifest(manifest, patcher::JsonStyle::Pretty));
    auto invalid = core.call("get_install_state");
    EXPECT_EQ(invalid, fail("manifest totals or executable invalid"));
    manifest.file_count = 2;
    write_text(state_dir / "pending.json",
               patcher::write_manifest(manifest, patcher::JsonStyle::Pretty));
    // The earlier chunk was cleaned away, so another is planted to show that a pending version
    // protects it.
    write_text(state_dir / "chunks" / std::string(64, 'a'), "x");
    // Version 1.1.0 was built but not published, so latest stays at 1.0.0. The folder counts as
    // not chosen because start_sync does not store it.
    EXPECT_EQ(core.call("get_install_state"),
              ok(install_state(game, false, "\"1.0.0\"", "\"1.1.0\"", "\"1.0.0\"")));
    EXPECT_TRUE(fs::exists(state_dir / "chunks" / std::string(64, 'a')));  // pending: no clean-up
    // Without this the cores below would report 1.1.0 as pending.
    fs::remove(state_dir / "pending.json");

    // The same install seen through another spelling of the folder counts;
    // a manifest recorded for another folder does not.
    Core trailing({served.server.url("/v2"), game.string() + "//", served.dir / "data"});
    // The reply repeats the folder as it was configured, double slash included, although the
    // install is recognised as the same one.
    EXPECT_EQ(trailing.call("get_install_state"),
              ok(install_state(game.string() + "//", false, "\"1.0.0\"", "null", "\"1.0.0\"")));
    // The rename carries the state folder along, so the manifest is still there, but the folder
    // recorded for it no longer matches and installed_version becomes null.
    fs::rename(game, served.dir / "moved");
    Core moved({served.server.url("/v2"), served.dir / "moved", served.dir / "data"});
    EXPECT_EQ(moved.call("get_install_state"),
              ok(install_state(served.dir / "moved", false, "null", "null", "\"1.0.0\"")));

    // Offline: the state still comes, with latest null; list_versions fails.
    Core offline({"http://127.0.0.1:1/v2", served.dir / "moved", served.dir / "data"});
    EXPECT_EQ(offline.call("get_install_state"),
              ok(install_state(served.dir / "moved", false, "null", "null", "null")));
    auto versions = offline.call("list_versions");
    EXPECT_FALSE(versions.ok);
    EXPECT_TRUE(versions.value.starts_with("\"http: ")) << versions.value;

    // The byte 0xFF cannot occur in UTF-8, so this path has no valid JSON text and the whole
    // command fails.
    Core not_unicode({served.server.url("/v2"), served.dir / "g\xff", served.dir / "data"});
    EXPECT_EQ(not_unicode.call("get_install_state"),
              fail("path contains invalid UTF-8 characters"));
}

}  // namespace
}  // namespace tirnel::test
