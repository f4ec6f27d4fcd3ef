/*
 * Pins down the path rules from plain strings up to joins on a real folder tree. The first tests
 * feed tables of paths to the generic and the Windows checks and compare the exact failure text,
 * so rule order is tested along with the verdict. The later ones build folders and symbolic links
 * in a scratch folder and join through them, first with the stateless join and then with a joiner
 * that remembers levels between calls. Those tests change the tree between two joins to show which
 * levels are looked up again.
 */
#include "patcher/paths.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::run_unprivileged;
using test::ScratchDir;
using test::write_text;

// Success becomes the empty string, so a single EXPECT_EQ covers both outcomes and prints the
// unexpected message when a check fails.
std::string failure_of(const Result<void>& r) {
    return r ? "" : r.error().display();
}

TEST(ValidateRelativePath, RulesInOrder) {
    struct Case {
        std::string_view path;
        std::optional<std::string> message;
    };
    // Paths that break two rules show which one wins: "/a:.." has a leading slash and a colon, and
    // only the slash is reported. A piece must be exactly ".." to count as traversal, so "a/..b",
    // "a/b.." and "..." pass. "a//b" passes here as well, though the Windows rules refuse its
    // empty component.
    const Case cases[] = {
        {"", "empty path"},
        {"/a", "absolute path: /a"},
        {"\\a", "absolute path: \\a"},
        {"/a:..", "absolute path: /a:.."},
        {"C:/x", "drive letter / colon in path: C:/x"},
        {"a:b", "drive letter / colon in path: a:b"},
        {"a/../b", "parent traversal in path: a/../b"},
        {"a\\..\\b", "parent traversal in path: a\\..\\b"},
        {"..", "parent traversal in path: .."},
        {"a/..", "parent traversal in path: a/.."},
        {"a/..b", std::nullopt},
        {"a/b..", std::nullopt},
        {"...", std::nullopt},
        {"a//b", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_relative_path(c.path), c.message) << c.path;
    }
}

TEST(CheckWindowsPath, NameRules) {
    // Near misses of the refused names: "COM10" has one digit too many, "LPT" has none, and
    // "console" merely begins like a device name. The state folder's name is reserved only as
    // first component, so "game/.tirnel-update/x" passes. U+00A0 is the first character after the
    // refused control range. The accented literal is split because "\xa9" followed by "e" would be
    // read as one longer hex escape.
    const std::string_view passing[] = {
        "a/b.pak",
        "COM10",
        "console",
        "nul_x",
        ".hidden",
        "game/.tirnel-update/x",
        ".tirnel-update2",
        "a/..b",
        "Donn\xc3\xa9"
        "es/\xc3\xa9t\xc3\xa9.txt",
        "x\xc2\xa0y",
        "LPT",
        "comA",
        "a/b/c/d.e",
        "CON_",
    };
    for (std::string_view path : passing) {
        EXPECT_EQ(failure_of(check_windows_path(path)), "") << path;
    }
    // Each of these passes the generic rules, so the failure must come from the Windows ones. A
    // device name stays reserved with an extension and in either case, as in "PRN.tar.gz" and
    // "Com1". "a/" fails for its empty last component, and U+0085 and U+009F are control
    // characters written as two UTF-8 bytes.
    const std::string_view unsafe[] = {
        "a\\b",   "a//b",    "./a",       "a/",        "a/./b", "name.",      "name ",
        "dir./x", "aux.log", "Com1",      "lpt9.txt",  "nul",   "PRN.tar.gz", "a/CON",
        "a\tb",   "x\x7f",   "x\xc2\x85", "x\xc2\x9f", "a<b",   "a>b",        "a\"b",
        "a*b",    "a?b",     "a|b",       ".",
    };
    for (std::string_view path : unsafe) {
        EXPECT_EQ(failure_of(check_windows_path(path)), "unsafe Windows path: " + std::string(path))
            << path;
    }
    // The explicit length keeps the NUL inside the view; without it the literal would end after
    // "a" and pass. The expected text is 21 characters of message plus these 3, hence 24.
    const Result<void> control = check_windows_path(std::string_view("a\0b", 3));
    EXPECT_EQ(failure_of(control), std::string("unsafe Windows path: a\0b", 24));
}

TEST(CheckWindowsPath, ReservedStateFolderAndGenericRules) {
    EXPECT_EQ(failure_of(check_windows_path(".tirnel-update/pending.json")),
              "reserved update directory");
    // Windows names ignore case, so another spelling would reach the same folder and has to be
    // refused too.
    EXPECT_EQ(failure_of(check_windows_path(".TIRNEL-UPDATE")), "reserved update directory");
    EXPECT_EQ(failure_of(check_windows_path(".Tirnel-Update/x/y")), "reserved update directory");
    // The generic rules come first and keep their own messages.
    EXPECT_EQ(failure_of(check_windows_path("")), "empty path");
    EXPECT_EQ(failure_of(check_windows_path("a/../.tirnel-update")),
              "parent traversal in path: a/../.tirnel-update");
    const Result<void> r = check_windows_path("/x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<PatchError::Other>());
}

// Gives each test its own scratch folder, since a new fixture object is built for every test, so
// links made by one test cannot affect another.
class SafeInstallJoin : public ::testing::Test {
  protected:
    ScratchDir dir;

    std::string failure(const fs::path& root, std::string_view path) {
        auto joined = safe_install_join(root, path);
        return joined ? "" : joined.error().display();
    }
};

TEST_F(SafeInstallJoin, JoinsWithOneSeparatorAndSkipsLevelsNotThere) {
    // Neither folder is created, so these joins succeed only because missing levels are passed
    // over.
    const fs::path root = dir / "Games" / "Tirnel";
    EXPECT_EQ(*safe_install_join(root, "a/b.pak"), fs::path(root.string() + "/a/b.pak"));
    EXPECT_EQ(*safe_install_join(root.string() + "/", "a/b.pak"),
              fs::path(root.string() + "/a/b.pak"));
    // The root is kept as given, repeated separators included.
    EXPECT_EQ(safe_install_join(dir.path().string() + "//x", "y")->native(),
              dir.path().string() + "//x/y");
    // With an empty root no separator may be added, since a leading "/" would turn the relative
    // path into an absolute one.
    EXPECT_EQ(*safe_install_join("", "a/b"), fs::path("a/b"));

    // A level below a file does not exist: it is skipped, like a missing one.
    write_text(dir / "file", "x");
    EXPECT_EQ(failure(dir / "file", "below"), "");
}

TEST_F(SafeInstallJoin, PathRuleFailuresComeFirst) {
    // The root is itself a link and would fail the walk, so getting the path message proves that
    // the rules run before any lookup.
    fs::create_directory_symlink(dir.path(), dir / "link");
    EXPECT_EQ(failure(dir / "link", "a//b"), "unsafe Windows path: a//b");
    EXPECT_EQ(failure(dir.path(), ".tirnel-update/x"), "reserved update directory");
}

TEST_F(SafeInstallJoin, ASymbolicLinkAnywhereOnTheWayIsRefused) {
    // real/install/data/file.pak with links above, at and inside the install
    // folder, and at the final entry.
    const fs::path install = dir / "real" / "install";
    write_text(install / "data" / "file.pak", "x");
    fs::create_directory_symlink(dir / "real", dir / "above");
    fs::create_directory_symlink(install, dir / "install-link");
    fs::create_directory_symlink(install / "data", install / "data-link");
    fs::create_symlink(install / "data" / "file.pak", install / "data" / "file-link.pak");
    // The target is never created. A lookup that followed links would call this entry missing and
    // skip it, so the refusal below shows that the link itself is examined.
    fs::create_symlink(dir / "nowhere", install / "data" / "dangling.pak");

    // The same tree passes when no link is on the way, which ties the refusals below to the links
    // alone.
    EXPECT_EQ(failure(install, "data/file.pak"), "");
    // Two rows end in entries that do not exist: the walk must go on upwards past a missing level
    // and still find the link above it.
    const std::pair<fs::path, std::string_view> refused[] = {
        {dir / "above" / "install", "data/file.pak"},
        {dir / "above" / "install", "data/not-yet-there.pak"},
        {dir / "install-link", "data/file.pak"},
        {install, "data-link/file.pak"},
        {install, "data-link/missing/deeper.pak"},
        {install, "data/file-link.pak"},
        {install, "data/dangling.pak"},
    };
    for (const auto& [root, path] : refused) {
        auto joined = safe_install_join(root, path);
        ASSERT_FALSE(joined) << root << " " << path;
        EXPECT_TRUE(joined.error().is<PatchError::Other>());
        EXPECT_EQ(joined.error().display(), "reparse point in install path") << root << " " << path;
    }
}

// Swaps the folder at path for a link to a copy of it.
void replace_with_link(const fs::path& path) {
    // The folder is moved, not copied, and the name has to be free before the link can take it.
    // Its contents stay reachable under the old path, through the link.
    const fs::path moved = path.string() + ".real";
    fs::rename(path, moved);
    fs::create_directory_symlink(moved, path);
}

TEST_F(SafeInstallJoin, AJoinerStillLooksAtEveryLevelAtOrBelowItsBase) {
    const fs::path install = dir / "install";
    fs::create_directories(install / "data");
    fs::create_directories(install / ".tirnel-update" / "files");
    struct Case {
        fs::path link;  // made a link after a first, successful join
        fs::path root;
        std::string_view path;
    };
    // The links sit below the base, between the base and a deeper root, and at the base itself,
    // which marks the edge of what may be remembered.
    const Case cases[] = {
        {install / "data", install, "data/file.pak"},
        {install / ".tirnel-update", install / ".tirnel-update" / "files", "data/file.pak"},
        {install, install, "data/file.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A new joiner for each case keeps levels learned in one from hiding a link in the next.
        SafeJoiner joiner(install);
        ASSERT_TRUE(joiner.join(c.root, c.path));
        replace_with_link(c.link);
        auto joined = joiner.join(c.root, c.path);
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error().display(), "reparse point in install path");
        // Removing a link leaves its target alone, so moving the real folder back restores the
        // tree that the next case relies on.
        fs::remove(c.link);
        fs::rename(c.link.string() + ".real", c.link);
    }
}

TEST_F(SafeInstallJoin, AJoinerRemembersOnlyFoldersAboveItsBaseThatWereThere) {
    // Found sound once, a folder above the base is not looked at again in
    // that run; a fresh joiner sees the link.
    const fs::path install = dir / "games" / "install";
    fs::create_directories(install);
    SafeJoiner joiner(install);
    ASSERT_TRUE(joiner.join(install, "a.pak"));
    // "games" lies above the base and was found to be a real folder by the first join, so this
    // joiner accepts it even now that it is a link.
    replace_with_link(dir / "games");
    EXPECT_TRUE(joiner.join(install, "a.pak"));
    EXPECT_FALSE(SafeJoiner(install).join(install, "a.pak"));

    // A folder above the base that was absent is looked at again.
    const fs::path later = dir / "later" / "deeper" / "install";
    SafeJoiner waiting(later);
    ASSERT_TRUE(waiting.join(later, "a.pak"));
    fs::create_directories(dir / "elsewhere");
    // "elsewhere" holds no "deeper", so the levels below the link are still missing and the
    // refusal can only come from "later" itself, absent at the first join.
    fs::create_directory_symlink(dir / "elsewhere", dir / "later");
    auto joined = waiting.join(later, "a.pak");
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().display(), "reparse point in install path");
}

TEST_F(SafeInstallJoin, AFolderThatCannotBeExaminedIsAnIoError) {
    const fs::path install = dir / "install";
    fs::create_directories(install / "closed" / "inner");
    // Replaces the mode with owner-only access. Another user cannot search the folder, so looking
    // up "inner" is denied rather than reported as absent, and the walk must not skip it.
    fs::permissions(install / "closed", fs::perms::owner_all);
    const std::string seen = run_unprivileged([&] {
        auto joined = safe_install_join(install, "closed/inner/file.pak");
        if (joined) return std::string("joined");
        // An error of another kind gives null here, and its debug text then appears in the failed
        // comparison.
        const auto* io = joined.error().get_if<platform::IoError>();
        return io ? std::string(platform::io_error_kind_name(io->kind())) : joined.error().debug();
    });
    EXPECT_EQ(seen, "PermissionDenied");
}

}  // namespace
}  // namespace tirnel::patcher
