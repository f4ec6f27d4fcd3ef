/*
 * Checks launcher.json handling at three levels: text to settings, settings to exact bytes, and
 * saving and loading in real folders. The text cases go through parsed, which flattens a result or
 * an error to one string so that one table can hold both. The file tests work in a ScratchDir of
 * their own and check the bytes on disk, and failures are forced by putting a folder where a file
 * belongs and a file where a folder belongs.
 */
#include "launcher/settings.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::launcher {
namespace {

namespace fs = std::filesystem;
using graphics::GraphicsProfile;

// A refused text comes back with the prefix "err:", so an unexpected success or failure also shows
// as a plain string mismatch.
std::string parsed(std::string_view text) {
    auto s = parse_launcher_settings(text);
    if (!s) return "err:" + s.error().display();
    return "dir=" + (s->install_dir ? s->install_dir->string() : "none") + " profile=" +
           (s->graphics_profile ? std::string(graphics::profile_name(*s->graphics_profile))
                                : "none");
}

// The columns are part of the contract. A refused string is reported at its closing quote: in
// {"graphics_profile":"High"} the value fills columns 21 to 26, so the error says 26. A repeated
// key is reported at the colon after it, here column 34, and a wrong number at its digit, column
// 16. Empty text has no character to point at and gives column 0.
TEST(LauncherSettingsReader, AcceptedAndRefusedForms) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{}", "dir=none profile=none"},
        {"[]", "dir=none profile=none"},
        {" \r\n\t{\"install_dir\": null, \"graphics_profile\": null}\n ", "dir=none profile=none"},
        {"{\"install_dir\":\"D:\\\\Games\\\\Game\",\"graphics_profile\":\"high\"}",
         "dir=D:\\Games\\Game profile=high"},
        {"{\"install_dir\":\"/g\",\"window\":[1,{\"a\":[]}]}", "dir=/g profile=none"},
        {"{\"graphics_profile\":{\"low\":null}}", "dir=none profile=low"},
        {"[\"/g\"]", "dir=/g profile=none"},
        {"[null,\"steam-deck\"]", "dir=none profile=steam-deck"},
        {"[\"/g\",\"low\",1]", "err:json: trailing characters at line 1 column 13"},
        {"{\"install_dir\":\"/a\",\"install_dir\":\"/b\"}",
         "err:json: duplicate field `install_dir` at line 1 column 34"},
        {"{\"graphics_profile\":\"High\"}",
         "err:json: unknown variant `High`, expected one of `steam-deck`, `low`, `medium`, "
         "`high`, `ultra-high` at line 1 column 26"},
        {"{\"graphics_profile\":\"epic\"}",
         "err:json: unknown variant `epic`, expected one of `steam-deck`, `low`, `medium`, "
         "`high`, `ultra-high` at line 1 column 26"},
        {"{\"install_dir\":5}",
         "err:json: invalid type: integer `5`, expected a string at line 1 column 16"},
        {"\"/g\"",
         "err:json: invalid type: string \"/g\", expected struct LauncherSettings at line 1 column "
         "4"},
        {"7",
         "err:json: invalid type: integer `7`, expected struct LauncherSettings at line 1 "
         "column 1"},
        {"{} {}", "err:json: trailing characters at line 1 column 4"},
        {"{\"x\":[1,}", "err:json: expected value at line 1 column 9"},
        {"", "err:json: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
}

TEST(LauncherSettingsWriter, ExactPrettyForm) {
    EXPECT_EQ(
        *serialize_launcher_settings({"D:\\Games\\Game", GraphicsProfile::High}),
        "{\n  \"install_dir\": \"D:\\\\Games\\\\Game\",\n  \"graphics_profile\": \"high\"\n}");
    EXPECT_EQ(*serialize_launcher_settings({}),
              "{\n  \"install_dir\": null,\n  \"graphics_profile\": null\n}");
#ifdef _WIN32
    // Windows names are UTF-16: what cannot become UTF-8 is an unpaired surrogate.
    const auto bad = serialize_launcher_settings({fs::path(L"/g/\xD800"), std::nullopt});
#else
    // The byte 0xFF occurs in no valid UTF-8 text, so path_text refuses this name.
    const auto bad = serialize_launcher_settings({fs::path("/g/\xFF"), std::nullopt});
#endif
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "json: path contains invalid UTF-8 characters");
}

TEST(LauncherSettingsFile, LoadAndSave) {
    test::ScratchDir dir;
    const fs::path data = dir / "roaming/Tirnel/launcher-v2";
    // Comparing the result with a value holds only when the load succeeded, so this also shows
    // that a missing folder is no error.
    EXPECT_EQ(load_launcher_settings(data), LauncherSettings{});

    const LauncherSettings chosen{"/games/tirnel", GraphicsProfile::UltraHigh};
    ASSERT_TRUE(save_launcher_settings(data, chosen));
    EXPECT_EQ(load_launcher_settings(data), chosen);
    // The temporary file was renamed over the target, so its own name is gone.
    EXPECT_FALSE(fs::exists(data / "launcher.json.tmp"));

    // A key the launcher does not know is gone after the next save.
    test::write_text(data / "launcher.json", "{\"install_dir\":\"/g\",\"extra\":[1]}");
    auto loaded = load_launcher_settings(data);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_launcher_settings(data, *loaded));
    // The absent graphics_profile was read as none, and the writer puts null for it.
    EXPECT_EQ(test::read_text(data / "launcher.json"),
              "{\n  \"install_dir\": \"/g\",\n  \"graphics_profile\": null\n}");

    test::write_text(data / "launcher.json", "{\"graphics_profile\":\"High\"}");
    // Profile names are case-sensitive, and one bad field fails the whole load instead of falling
    // back to defaults.
    const auto damaged = load_launcher_settings(data);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().is<patcher::JsonError>());
}

TEST(LauncherSettingsFile, FolderNamesOutsideAscii) {
    test::ScratchDir dir;
    // Both folders as UTF-8 text, which Windows must not read in its ANSI
    // code page.
    const fs::path data = dir.path() / platform::utf8_path("roaming/T\xC3\xAErnel");
    // The literal is split because a hex escape takes every hex digit that follows: the "b" and
    // "e" of "ber" would join \x9C.
    const LauncherSettings chosen{platform::utf8_path("D:\\Spiele\\\xC3\x9C"
                                                      "ber"),
                                  GraphicsProfile::Low};
    ASSERT_TRUE(save_launcher_settings(data, chosen));
    EXPECT_EQ(test::read_text(data / "launcher.json"),
              "{\n  \"install_dir\": \"D:\\\\Spiele\\\\\xC3\x9C"
              "ber\",\n"
              "  \"graphics_profile\": \"low\"\n}");
    EXPECT_EQ(load_launcher_settings(data), chosen);
}

TEST(LauncherSettingsFile, FailuresLeaveTheOldFile) {
    test::ScratchDir dir;
    // A folder where the file should be: unreadable, and the final move fails.
    fs::create_directories(dir / "launcher.json/inside");
    // Reading fails for a reason other than NotFound, so the answer must be an error and not
    // default settings.
    const auto load = load_launcher_settings(dir.path());
    ASSERT_FALSE(load);
    EXPECT_TRUE(load.error().is<patcher::IoError>()) << load.error().display();

    const auto save = save_launcher_settings(dir.path(), {"/g", GraphicsProfile::Low});
    ASSERT_FALSE(save);
    EXPECT_TRUE(save.error().is<patcher::IoError>()) << save.error().display();
    EXPECT_TRUE(fs::is_directory(dir / "launcher.json/inside"));
    // The temporary file was complete before the move failed, and it stays behind with the full
    // new text.
    EXPECT_EQ(test::read_text(dir / "launcher.json.tmp"),
              "{\n  \"install_dir\": \"/g\",\n  \"graphics_profile\": \"low\"\n}");

    // The data folder cannot be made: a file sits where it would go.
    test::write_text(dir / "blocked", "");
    // create_dirs fails here, before any text is built or written.
    const auto blocked = save_launcher_settings(dir / "blocked/data", {});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().is<patcher::IoError>());
}

}  // namespace
}  // namespace tirnel::launcher
