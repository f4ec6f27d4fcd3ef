/*
 * These tests pin down how staging spends, checks and frees disk space, using real files in a
 * scratch folder. The planning tests build manifest entries from literal content, put correct or
 * damaged copies on disk, and read both the byte estimate and what planning left behind. Space
 * checks run on plain numbers. The prune, removal and clean-up tests plant files that must go next
 * to files that must stay, since deleting too much matters as much as deleting too little.
 */
#include "patcher/staging.hpp"

#include <gtest/gtest.h>

#include "patcher/hashing.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Hashes real content, so files written with the same strings match the entry. The pieces must
// join up to content; nothing here checks that. For example, content of 20 bytes in two equal
// 10-byte pieces gives size 20 and two chunk entries with the same hash.
FileEntry entry_of(const std::string& path, const std::string& content, const std::vector<std::string>& pieces) {
    FileEntry e{.path = path, .sha256 = sha256_hex(content), .size = content.size()};
    for (const auto& p : pieces) e.chunks.push_back({sha256_hex(p), p.size()});
    return e;
}

class StagingTest : public ::testing::Test {
protected:
    // Declared first because the two paths below are initialised from it, and members are built in
    // declaration order. Each test gets its own fixture object, so no files carry over between
    // tests.
    test::ScratchDir tmp;
    fs::path chunks = tmp.path() / "chunks";
    fs::path files = tmp.path() / "files";
};

TEST_F(StagingTest, EstimateCountsWhatMustStillBeWritten) {
    const std::string a(50, 'a'), b(50, 'b');
    const FileEntry hundred = entry_of("x/h.pak", a + b, {a, b});
    const FileEntry* list[] = {&hundred};

    auto empty = plan_staging({}, chunks, files);
    ASSERT_TRUE(empty) << empty.error().display();
    // An empty update still asks for this fixed amount; the later expectations add their own bytes
    // to it.
    EXPECT_EQ(empty->required_bytes, 67108864u);
    EXPECT_TRUE(empty->staged.empty());

    auto fresh = plan_staging(list, chunks, files);
    ASSERT_TRUE(fresh);
    // The 200 is 100 bytes of chunks to fetch plus 100 bytes for the rebuilt file, as both exist
    // on disk at once.
    EXPECT_EQ(fresh->required_bytes, 67108864u + 200);

    // A correct cached chunk is kept and not counted; a wrong one is deleted and counted.
    write_file(chunks / sha256_hex(a), a);
    write_file(chunks / sha256_hex(b), "corrupt");
    auto partly = plan_staging(list, chunks, files);
    ASSERT_TRUE(partly);
    // The staged file still needs its full 100 bytes, but only chunk b's 50 remain to be fetched.
    EXPECT_EQ(partly->required_bytes, 67108864u + 100 + 50);
    EXPECT_TRUE(fs::exists(chunks / sha256_hex(a)));
    EXPECT_FALSE(fs::exists(chunks / sha256_hex(b)));

    // A complete staged copy needs nothing, even with its chunks missing.
    fs::remove(chunks / sha256_hex(a));
    write_file(files / "x/h.pak", a + b);
    auto staged = plan_staging(list, chunks, files);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->required_bytes, 67108864u);
    EXPECT_TRUE(staged->staged.contains("x/h.pak"));

    // A staged copy of the right size but wrong content is deleted and counted.
    write_file(files / "x/h.pak", std::string(100, 'z'));
    // The planted copy has the expected 100 bytes, so only its hash can give it away. Both cached
    // chunks are gone by now, which brings the estimate back to the full 200.
    auto wrong = plan_staging(list, chunks, files);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->required_bytes, 67108864u + 200);
    EXPECT_FALSE(fs::exists(files / "x/h.pak"));
}

// Chunks are counted by hash over the whole update, while every staged file is counted in full.
TEST_F(StagingTest, SharedChunksCountOnceAndOverflowIsAnError) {
    const std::string a(10, 'a');
    const FileEntry one = entry_of("one", a + a, {a, a});
    const FileEntry two = entry_of("two", a, {a});
    const FileEntry* list[] = {&one, &two};
    auto plan = plan_staging(list, chunks, files);
    ASSERT_TRUE(plan);
    // The staged files take 20 and 10 bytes; the last 10 is the one chunk that is used three times
    // across them.
    EXPECT_EQ(plan->required_bytes, 67108864u + 20 + 10 + 10);

    // The size alone still fits in 64 bits, with 10 to spare, so it is adding the fixed reserve
    // that passes the limit. A wrapped sum would look like a tiny requirement and pass the space
    // check.
    FileEntry huge{.path = "huge", .sha256 = std::string(64, '0'), .size = UINT64_MAX - 10};
    const FileEntry* over[] = {&huge};
    auto overflow = plan_staging(over, chunks, files);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().display(), "disk estimate overflow");
}

TEST(DiskSpace, TheMessageRoundsUpToWholeGiBAndEqualValuesFit) {
    constexpr std::uint64_t gib = 1ull << 30;
    struct Case {
        std::uint64_t required, free;
        const char* message;  // nullptr: it fits
    };
    // The rows sit on the edges: one byte short, one byte over a whole GiB, and exact equality.
    // UINT64_MAX is one byte less than 2^34 GiB, so it rounds up to 17179869184; rounding by first
    // adding gib - 1 would wrap and give 0.
    const Case cases[] = {
        {gib, gib - 1, "Not enough disk space: allow 1 GiB for chunk cache and staged files"},
        {gib + 1, gib, "Not enough disk space: allow 2 GiB for chunk cache and staged files"},
        {k_staging_reserve, 0,
         "Not enough disk space: allow 1 GiB for chunk cache and staged files"},
        {UINT64_MAX, 0,
         "Not enough disk space: allow 17179869184 GiB for chunk cache and staged files"},
        {gib, gib, nullptr},
        {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required);
        auto checked = check_disk_space(c.required, c.free);
        if (c.message == nullptr) {
            EXPECT_TRUE(checked) << checked.error().display();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().display(), c.message);
        }
    }
}

TEST_F(StagingTest, PruneKeepsWhatIsNotAChunkName) {
    LauncherConfig config{.install_dir = tmp.path()};
    // Pruning finds the cache through the config, so the path is built from state_dir and not
    // taken from the fixture's chunks member.
    const fs::path cache = state_dir(tmp.path()) / "chunks";
    ASSERT_TRUE(prune_chunk_cache(config, {}));  // no cache folder yet

    const std::string keep(64, 'a'), drop(64, 'b');
    // Each name misses the form of 64 lowercase hex digits in one way: upper case, one character
    // short, one too long, or not a hash at all.
    const std::string others[] = {std::string(64, 'A'), std::string(63, 'c'), std::string(65, 'c'), "notes.txt"};
    write_file(cache / keep, "k");
    write_file(cache / drop, "d");
    for (const auto& name : others) write_file(cache / name, "x");
    // The name has the right form, but this is a folder, and pruning must leave it alone.
    fs::create_directories(cache / std::string(64, 'e'));

    ASSERT_TRUE(prune_chunk_cache(config, {keep}));
    EXPECT_TRUE(fs::exists(cache / keep));
    EXPECT_FALSE(fs::exists(cache / drop));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(cache / name)) << name;
    EXPECT_TRUE(fs::is_directory(cache / std::string(64, 'e')));
}

TEST_F(StagingTest, RemoveStagingFileTakesEmptyFoldersButNeverTheRoot) {
    write_file(files / "a/b/c.pak", "x");
    write_file(files / "a/keep.txt", "y");
    ::testing::internal::CaptureStderr();
    remove_staging_file(files, "a/b/c.pak");
    remove_staging_file(files, "missing/file");  // absent: silent
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Taking c.pak empties b, so b goes too; the walk upwards stops at a, which still holds
    // keep.txt.
    EXPECT_FALSE(fs::exists(files / "a/b"));
    EXPECT_TRUE(fs::exists(files / "a/keep.txt"));

    remove_staging_file(files, "a/keep.txt");
    EXPECT_FALSE(fs::exists(files / "a"));
    // Removing the last file empties a and then the root itself, yet the root must survive.
    EXPECT_TRUE(fs::is_directory(files));

    ::testing::internal::CaptureStderr();
    // A path that climbs out of the root is refused with a warning on stderr, and the call returns
    // normally.
    remove_staging_file(files, "../escape");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not remove staging file ../escape: parent traversal in path: ../escape\n");
}

// A clean-up cut short can leave a folder whose empty subfolders are already
// gone; the next walk through them must still reach it.
TEST_F(StagingTest, RemoveStagingFileWalksOnPastFoldersAlreadyGone) {
    fs::create_directories(files / "Engine");
    fs::create_directories(files / "Content/Paks");  // still there: the walk removes it too
    // Config is already missing, so the walk has to pass over it to reach the empty Engine folder
    // above.
    remove_staging_file(files, "Engine/Config/setting0.ini");
    remove_staging_file(files, "Content/Paks/dlc/dlc1.pak");
    EXPECT_FALSE(fs::exists(files / "Engine"));
    EXPECT_FALSE(fs::exists(files / "Content"));
    EXPECT_TRUE(fs::is_directory(files));
}

TEST_F(StagingTest, CleanupEmptiesCacheAndRemovesStagedAndBackupCopies) {
    LauncherConfig config{.install_dir = tmp.path()};
    const fs::path state = state_dir(tmp.path());
    write_file(state / "chunks" / std::string(64, 'a'), "c");
    write_file(state / "backup/Game/a.pak", "old");
    write_file(state / "backup/stray.bin", "unexpected");
    // The second path has neither a staged nor a backup copy, which the clean-up must accept.
    const std::vector<std::string> paths = {"Game/a.pak", "Kestrun.exe"};
    cleanup_after_sync(config, paths);
    EXPECT_TRUE(fs::is_directory(state / "chunks"));
    EXPECT_TRUE(fs::is_empty(state / "chunks"));
    EXPECT_FALSE(fs::exists(state / "files"));
    // Game held only the listed a.pak, so the folder goes with it, while stray.bin is in no list
    // and keeps the backup folder in place.
    EXPECT_FALSE(fs::exists(state / "backup/Game"));
    EXPECT_TRUE(fs::exists(state / "backup/stray.bin"));  // unexpected content stays
}

}  // namespace
}  // namespace tirnel::patcher
