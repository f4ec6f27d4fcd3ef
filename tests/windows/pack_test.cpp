// Packing a build folder on Windows: the reparse points that hold their own
// data (deduplicated files, cloud placeholders) beside those that stand for
// another name (links, junctions, mount points).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "patcher/pack.hpp"
#include "patcher/paths.hpp"
#include "platform/win32/test_seam.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_text;

std::vector<std::string> packed_paths(const Manifest& manifest) {
    std::vector<std::string> paths;
    for (const FileEntry& file : manifest.files) paths.push_back(file.path);
    std::ranges::sort(paths);
    return paths;
}

TEST(WindowsPack, OnlyLinksJunctionsAndMountPointsAreLinksInARelease) {
    ScratchDir dir;
    const fs::path source = dir / "build";
    write_text(source / "Kestrun.exe", "game");
    write_text(source / "Content" / "deduped.pak", "deduplicated");
    write_text(source / "Cloud" / "placeholder.txt", "placeholder");
    // wine makes no reparse points: the attribute lookup is told which paths
    // are one, and of which kind.
    struct Case {
        const char* what;
        fs::path marked;
        std::uint32_t tag;
        const char* error;  // none: packs all three files
    };
    const std::vector<Case> cases = {
        {"deduplicated file", source / "Content" / "deduped.pak", IO_REPARSE_TAG_DEDUP, nullptr},
        {"cloud placeholder file", source / "Cloud" / "placeholder.txt", IO_REPARSE_TAG_CLOUD,
         nullptr},
        {"cloud placeholder folder", source / "Cloud", IO_REPARSE_TAG_CLOUD_6, nullptr},
        {"cloud placeholder above the build", dir.path(), IO_REPARSE_TAG_CLOUD_6, nullptr},
        {"symbolic link to a file", source / "Content" / "deduped.pak", IO_REPARSE_TAG_SYMLINK,
         "symlink in release"},
        {"junction", source / "Cloud", IO_REPARSE_TAG_MOUNT_POINT, "symlink in release"},
        {"junction above the build", dir.path(), IO_REPARSE_TAG_MOUNT_POINT,
         "reparse point in install path"},
    };
    int version = 0;
    for (const Case& c : cases) {
        platform::win32::set_reparse_points_for_tests({{c.marked, c.tag}});
        const auto packed = pack_release(source, dir / "cloud", "1.0." + std::to_string(++version));
        if (c.error == nullptr) {
            ASSERT_TRUE(packed) << c.what << ": " << packed.error().display();
            EXPECT_EQ(packed_paths(*packed),
                      (std::vector<std::string>{"Cloud/placeholder.txt", "Content/deduped.pak",
                                                "Kestrun.exe"}))
                << c.what;
        } else {
            ASSERT_FALSE(packed) << c.what;
            EXPECT_EQ(packed.error().display(), c.error) << c.what;
        }
    }
    // An install folder still takes no reparse point of any kind.
    platform::win32::set_reparse_points_for_tests(
        {{source / "Content" / "deduped.pak", IO_REPARSE_TAG_DEDUP}});
    const auto joined = safe_install_join(source, "Content/deduped.pak");
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().display(), "reparse point in install path");
    platform::win32::set_reparse_points_for_tests({});
}

}  // namespace
}  // namespace tirnel::patcher
