/*
 * Covers the two halves of getting at the settings text: turning raw bytes into UTF-8, with the
 * exact error texts, and choosing the folder in which the file is expected. The path tests build
 * their manifests in memory and compare the returned path without opening it; one of them makes a
 * scratch folder, since the marker of an installed build is looked up on disk.
 */
#include "graphics/settings_file.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tirnel::graphics {
namespace {

namespace fs = std::filesystem;

// The prefix keeps success and failure apart, so a decoded text cannot pass for an error message.
std::string decoded(std::string_view bytes) {
    auto text = decode_settings_text(bytes);
    return text ? "ok:" + *text : "err:" + text.error().display();
}

TEST(DecodeSettingsText, Utf16AndUtf8Forms) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes, expected;
    };
    // The sv suffix keeps the full length of literals with embedded zero bytes, which a plain C
    // string would cut short. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // or F0 9F 98 80 in UTF-8. E2 82 is incomplete at the end of the text but invalid with `A`
    // behind it.
    const Case cases[] = {
        {""sv, "ok:"sv},
        {"\xFF\xFE"sv, "ok:"sv},
        {"\xFF\xFE\x41"sv, "err:Invalid UTF-16 game settings"sv},
        {"\xFF\xFE[\0S\0]\0\r\0\n\0"sv, "ok:[S]\r\n"sv},
        {"\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE"sv, "ok:\xC3\xA9\xF0\x9F\x98\x80"sv},
        {"\xFF\xFE\x00\xDC"sv, "err:invalid utf-16: lone surrogate found"sv},
        {"\xFF\xFE\x3D\xD8"sv, "err:invalid utf-16: lone surrogate found"sv},
        {"\xFF\xFE\x3D\xD8\x41\x00"sv, "err:invalid utf-16: lone surrogate found"sv},
        // A UTF-8 mark stays the first character.
        {"\xEF\xBB\xBF[S]"sv, "ok:\xEF\xBB\xBF[S]"sv},
        {"a\x80"sv, "err:invalid utf-8 sequence of 1 bytes from index 1"sv},
        {"ab\xE2\x82"sv, "err:incomplete utf-8 byte sequence from index 2"sv},
        {"\xE2\x82"
         "A"sv,
         "err:invalid utf-8 sequence of 2 bytes from index 0"sv},
        {"x\xF0\x9F\x98"
         "A"sv,
         "err:invalid utf-8 sequence of 3 bytes from index 1"sv},
        {"\xF0\x9F\x98"sv, "err:incomplete utf-8 byte sequence from index 0"sv},
        {"\xED\xA0\x80"sv, "err:invalid utf-8 sequence of 1 bytes from index 0"sv},
        {"\xC0\x80"sv, "err:invalid utf-8 sequence of 1 bytes from index 0"sv},
        {"\xF4\x90\x80\x80"sv, "err:invalid utf-8 sequence of 1 bytes from index 0"sv},
        // Big-endian UTF-16 has no mark of its own here: read as UTF-8.
        {"\xFE\xFF\x00"
         "A"sv,
         "err:invalid utf-8 sequence of 1 bytes from index 0"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(DecodeSettingsText, FailuresAreOther) {
    using namespace std::string_view_literals;
    // One input for each kind of failure: odd length, lone surrogate, bad UTF-8.
    for (std::string_view bytes : {"\xFF\xFE\x41"sv, "\xFF\xFE\x00\xDC"sv, "a\x80"sv}) {
        auto text = decode_settings_text(bytes);
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().is<patcher::PatchError::Other>());
    }
}

patcher::Manifest manifest_with(std::vector<std::string> args, std::vector<std::string> paths) {
    patcher::Manifest m;
    m.executable = "Kestrun.exe";
    m.executable_args = std::move(args);
    for (auto& p : paths) m.files.push_back(patcher::FileEntry{.path = std::move(p)});
    return m;
}

TEST(GameUserSettingsPath, BaseFolderRules) {
    // The capitals check that manifest paths are compared in lower case.
    const std::string shipping = "Kestrun/Binaries/Win64/Kestrun-Win64-SHIPPING.EXE";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        bool user;
    };
    // `-notinstalled` outweighs a shipping binary, and adding `-savetouserdir` leads back to the
    // user folder. `-installedx` shows that these arguments must match as a whole, and the `.bak`
    // case that the path must end in the suffix.
    const Case cases[] = {
        {{}, {"Kestrun.exe"}, false},
        {{}, {shipping}, true},
        {{}, {"kestrun/binaries/linux/kestrun-shipping"}, true},
        {{}, {"kestrun/binaries/win64/kestrun-shipping.exe.bak"}, false},
        {{}, {"other/binaries/win64/kestrun-shipping.exe"}, false},
        {{"-notinstalled"}, {shipping}, false},
        {{"-NotInstalled", "-SaveToUserDir"}, {}, true},
        {{"-installed"}, {}, true},
        {{"-installedx"}, {}, false},
        {{"-savetouserdir"}, {}, true},
        {{"-windowed"}, {shipping}, true},
        {{"-windowed"}, {}, false},
    };
    for (const auto& c : cases) {
        const auto path =
            game_user_settings_path("/games/t", manifest_with(c.args, c.files), "/home/p/local");
        ASSERT_TRUE(path) << path.error().display();
        const fs::path base = c.user ? "/home/p/local" : "/games/t";
        EXPECT_EQ(*path, base / "Kestrun/Saved/Config/Windows/GameUserSettings.ini")
            << testing::PrintToString(c.args) << testing::PrintToString(c.files);
    }
}

TEST(GameUserSettingsPath, InstalledBuildMarkerMustBeAFile) {
    test::ScratchDir dir;
    const auto manifest = manifest_with({}, {});
    const fs::path marker = dir / "Engine/Build/InstalledProjectBuild.txt";
    fs::create_directories(marker);
    // A directory in the marker's place does not count, so the path stays under the install
    // folder; rfind from position 0 returns 0 just when the path starts with that folder.
    EXPECT_EQ(
        game_user_settings_path(dir.path(), manifest, "/u")->string().rfind(dir.path().string(), 0),
        0u);
    // The empty directory makes way for an empty file of the same name: the file's presence
    // counts, not its content.
    fs::remove(marker);
    test::write_text(marker, "");
    EXPECT_EQ(*game_user_settings_path(dir.path(), manifest, "/u"),
              fs::path("/u/Kestrun/Saved/Config/Windows/GameUserSettings.ini"));
}

TEST(GameUserSettingsPath, RedirectingArgumentsAreRefused) {
    // Each argument stands behind an unrelated one, so a check of the first argument alone would
    // fail here. The mixed case and the attached values test the lower-cased prefix match.
    for (const char* arg : {"-userdir=C:\\x", "-SavedDirSuffix", "-GameUserSettingsINI=a.ini",
                            "-INI:Engine:[Core.Log]:x=y", "-customconfig=Test"}) {
        const auto path =
            game_user_settings_path("/g", manifest_with({"-windowed", arg}, {}), "/u");
        ASSERT_FALSE(path) << arg;
        EXPECT_EQ(path.error().display(), k_redirect_message);
    }
}

}  // namespace
}  // namespace tirnel::graphics
