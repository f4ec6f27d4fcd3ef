// Where the join's upward walk ends: the drive or share root, in every form
// the platform writes one. Runs on Linux and, for the Windows forms, under
// wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/paths.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> levels_of(const std::string& path) {
    std::vector<std::string> levels;
    for (const auto& level : detail::walk_levels(fs::path(path))) {
        levels.push_back(fs::path(level).string());
    }
    return levels;
}

struct Case {
    std::string path;
    std::vector<std::string> levels;
};

#ifdef _WIN32
const Case k_cases[] = {
    {"C:\\Games\\x\\a/b.pak",
     {"C:\\Games\\x\\a/b.pak", "C:\\Games\\x\\a", "C:\\Games\\x", "C:\\Games", "C:\\"}},
    {"C:\\x\\\\y\\", {"C:\\x\\\\y\\", "C:\\x", "C:\\"}},
    {"C:\\", {"C:\\"}},
    // Drive-relative: "C:" alone would name the drive's current folder.
    {"C:x\\y", {"C:x\\y", "C:x"}},
    {"\\x\\y", {"\\x\\y", "\\x", "\\"}},
    {"x\\y", {"x\\y", "x"}},
    {"\\\\server\\share\\Games\\a.pak",
     {"\\\\server\\share\\Games\\a.pak", "\\\\server\\share\\Games", "\\\\server\\share\\"}},
    {"//server/share/Games", {"//server/share/Games", "//server/share/"}},
    {"\\\\server\\share", {"\\\\server\\share"}},
    {"\\\\server\\share\\", {"\\\\server\\share\\"}},
    {"\\\\?\\UNC\\server\\share\\Games\\a.pak",
     {"\\\\?\\UNC\\server\\share\\Games\\a.pak", "\\\\?\\UNC\\server\\share\\Games",
      "\\\\?\\UNC\\server\\share\\"}},
    {"\\\\?\\unc\\server\\share\\a",
     {"\\\\?\\unc\\server\\share\\a", "\\\\?\\unc\\server\\share\\"}},
    {"\\\\?\\C:\\Games\\a", {"\\\\?\\C:\\Games\\a", "\\\\?\\C:\\Games", "\\\\?\\C:\\"}},
    // "/" is no separator behind "\\?\", but is behind "\\.\".
    {"\\\\?\\C:\\a/b", {"\\\\?\\C:\\a/b", "\\\\?\\C:\\"}},
    {"\\\\.\\C:\\a/b", {"\\\\.\\C:\\a/b", "\\\\.\\C:\\a", "\\\\.\\C:\\"}},
    {"\\\\?\\Volume{0}\\a\\b",
     {"\\\\?\\Volume{0}\\a\\b", "\\\\?\\Volume{0}\\a", "\\\\?\\Volume{0}\\"}},
};
#else
const Case k_cases[] = {
    {"/srv/games/a/b.pak", {"/srv/games/a/b.pak", "/srv/games/a", "/srv/games", "/srv", "/"}},
    {"/a//b/", {"/a//b/", "/a", "/"}},
    {"//a", {"//a", "/"}},
    {"/", {"/"}},
    {"a/b", {"a/b", "a"}},
};
#endif

TEST(JoinWalk, EndsAtTheDriveOrShareRoot) {
    for (const Case& c : k_cases) EXPECT_EQ(levels_of(c.path), c.levels) << c.path;
}

#ifdef _WIN32
// Wine answers no lookup of a share, but it does show the prefixed drive
// forms, where "\\?\C:" above the root is no folder and "\\?\" takes a "/"
// as part of a name.
TEST(JoinWalk, AJoinUnderAPrefixedDriveRootLooksNoHigherThanTheRoot) {
    test::ScratchDir dir;
    const std::string folder = fs::absolute(dir.path()).string();
    const Case cases[] = {
        {"\\\\?\\" + folder, {"\\\\?\\" + folder + "\\Content\\a.pak"}},
        {"\\\\.\\" + folder, {"\\\\.\\" + folder + "\\Content/a.pak"}},
    };
    for (const Case& c : cases) {
        auto joined = safe_install_join(fs::path(c.path), "Content/a.pak");
        ASSERT_TRUE(joined) << c.path << ": " << joined.error().debug();
        EXPECT_EQ(joined->string(), c.levels[0]);
    }
}
#endif

}  // namespace
}  // namespace tirnel::patcher
