// Scenarios of sync_release through run_locked_sync against a loopback server.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "patcher/local.hpp"
#include "patcher/sync_run.hpp"
#include "sync_fixture.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using patcher::SyncProgress;

std::vector<SourceFile> release_one() {
    const std::string shared = random_bytes(3000, 7);
    return {
        {"Kestrun.exe", random_bytes(5000, 1)},
        {"Content/Paks/base.pak", random_bytes(9000, 2) + shared},
        {"Content/Paks/extra.pak", shared + random_bytes(1500, 3)},
        {"Content/empty.txt", ""},
        {"Engine/Binaries/lib.dll", random_bytes(1024, 4)},
    };
}

TEST_F(SyncFixture, FirstInstallThenUpToDate) {
    const auto files = release_one();
    const auto manifest = builder.publish("1.0.0", files);

    auto first = sync("1.0.0");
    ASSERT_TRUE(first) << first.error().display();
    expect_installed(files);
    expect_clean_state();
    EXPECT_EQ(first->version, "1.0.0");
    EXPECT_EQ(first->files_downloaded, files.size());
    EXPECT_EQ(first->files_removed, 0u);
    EXPECT_FALSE(first->already_up_to_date);
    EXPECT_EQ(first->files_hashed, 0u);  // nothing was installed to hash
    EXPECT_EQ(phases(), (std::vector<std::string>{"fetching-manifest", "scanning-existing",
                                                  "preparing-update", "downloading", "installing",
                                                  "finalizing", "complete"}));
    // Each distinct chunk fetched once, even the one two files share.
    std::uint64_t distinct = 0;
    std::set<std::string> seen;
    for (const auto& f : manifest.files) {
        for (const auto& c : f.chunks) {
            if (seen.insert(c.sha256).second) distinct += c.size;
        }
    }
    EXPECT_EQ(first->bytes_downloaded, distinct);
    EXPECT_EQ(chunk_requests(), seen.size());

    auto local = patcher::load_local_manifest(config);
    ASSERT_TRUE(local && *local);
    EXPECT_EQ((*local)->version, "1.0.0");
    EXPECT_EQ((*local)->files, manifest.files);

    // Up to date: the exact record sequence, and the verification cache vouches for every file.
    // The target is still recorded as pending.json while the run is under way.
    server.clear_requests();
    bool pending_seen = false;
    on_record = [&](const SyncProgress& p) {
        if (p.phase == "downloading")
            pending_seen = fs::exists(patcher::state_dir(install) / "pending.json");
    };
    auto again = sync("1.0.0");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(pending_seen);
    EXPECT_TRUE(again->already_up_to_date);
    EXPECT_EQ(again->files_cached, files.size());
    EXPECT_EQ(again->files_hashed, 0u);
    EXPECT_EQ(again->bytes_downloaded, 0u);
    const std::uint64_t F = files.size(), T = manifest.total_size;
    std::vector<SyncProgress> expected = {{"fetching-manifest", std::nullopt, 0, 0, 0, 0},
                                          {"scanning-existing", std::nullopt, 0, F, 0, T}};
    std::uint64_t b = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        b += files[i].content.size();
        expected.push_back({"scanning-existing", files[i].path, i + 1, F, b, T});
    }
    expected.push_back({"preparing-update", std::nullopt, 0, 0, 0, 0});
    expected.push_back({"downloading", std::nullopt, 0, 0, 0, 0});
    expected.push_back({"finalizing", std::nullopt, 0, 0, 0, 0});
    expected.push_back({"complete", std::nullopt, 0, 0, 0, 0});
    EXPECT_EQ(records, expected);
    EXPECT_EQ(chunk_requests(), 0u);
    expect_clean_state();
}

// Every record of a first install, with its counters. The two files share a
// chunk: it is fetched once and counted once in the download total.
TEST_F(SyncFixture, AFirstInstallSendsTheRecordsOfEveryPhaseInOrder) {
    const std::string x = random_bytes(1024, 21), y = random_bytes(1024, 22);
    const auto manifest = builder.publish("1.0.0", {{"Kestrun.exe", x + y}, {"data.pak", x}});
    auto done = sync("1.0.0");
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->files_downloaded, 2u);
    EXPECT_EQ(done->bytes_downloaded, 2048u);
    const std::uint64_t T = manifest.total_size;  // also S: both files are updated
    const std::vector<SyncProgress> expected = {
        {"fetching-manifest", std::nullopt, 0, 0, 0, 0},
        {"scanning-existing", std::nullopt, 0, 2, 0, T},
        {"scanning-existing", "Kestrun.exe", 1, 2, 2048, T},
        {"scanning-existing", "data.pak", 2, 2, T, T},
        {"preparing-update", std::nullopt, 0, 2, 0, 0},
        {"downloading", std::nullopt, 0, 2, 0, 2048},
        {"downloading", std::nullopt, 0, 2, 1024, 2048},
        {"downloading", std::nullopt, 0, 2, 2048, 2048},
        {"installing", "Kestrun.exe", 0, 2, 0, T},
        {"installing", "Kestrun.exe", 0, 2, 1024, T},
        {"installing", "Kestrun.exe", 0, 2, 2048, T},
        {"installing", "Kestrun.exe", 1, 2, 2048, T},
        {"installing", "data.pak", 1, 2, 2048, T},
        {"installing", "data.pak", 1, 2, T, T},
        {"installing", "data.pak", 2, 2, T, T},
        {"finalizing", std::nullopt, 0, 0, 0, 0},
        {"complete", std::nullopt, 2, 2, 2048, 2048},
    };
    EXPECT_EQ(records, expected);
}

TEST_F(SyncFixture, UpdateDownloadsOnlyChunksNoInstalledFileHolds) {
    auto v1 = release_one();
    builder.publish("1.0.0", v1);
    ASSERT_TRUE(sync("1.0.0"));

    auto v2 = v1;
    v2[1].content =
        v1[1].content.substr(0, 4096) + random_bytes(1024, 99) + v1[1].content.substr(5120);
    v2.push_back(
        {"Content/Paks/new.pak", v1[0].content.substr(0, 2048)});  // reuses two installed chunks
    v2.erase(v2.begin() + 4);                                      // lib.dll goes
    builder.publish("1.1.0", v2);
    server.clear_requests();

    auto update = sync("1.1.0");
    ASSERT_TRUE(update) << update.error().display();
    expect_installed(v2);
    EXPECT_FALSE(fs::exists(install / "Engine/Binaries/lib.dll"));
    EXPECT_EQ(update->files_removed, 1u);
    EXPECT_EQ(update->files_downloaded, 2u);
    EXPECT_EQ(update->bytes_downloaded, 1024u);  // the one changed chunk
    EXPECT_EQ(chunk_requests(), 1u);
    expect_clean_state();
}

TEST_F(SyncFixture, ForceVerifyRepairsACorruptedFileTheCacheWouldVouchFor) {
    const auto files = release_one();
    builder.publish("1.0.0", files);
    ASSERT_TRUE(sync("1.0.0"));

    // Same size, different bytes, and the old modification time: only hashing can tell.
    const fs::path victim = install / "Content/Paks/base.pak";
    const auto when = fs::last_write_time(victim);
    std::string bad = read_file(victim);
    bad[100] ^= 0x55;
    write_file(victim, bad);
    fs::last_write_time(victim, when);

    auto verify = sync("1.0.0", true);
    ASSERT_TRUE(verify) << verify.error().display();
    EXPECT_EQ(verify->files_cached, 0u);
    EXPECT_EQ(verify->files_hashed, files.size());  // the empty file too
    EXPECT_EQ(verify->files_downloaded, 1u);
    expect_installed(files);
}

TEST_F(SyncFixture, StaleFilesThePlayerChangedStayAndCaseRenamesAreNotRemoved) {
    std::vector<SourceFile> v1 = {
        {"Kestrun.exe", "exe"}, {"Data/File.pak", "data"}, {"old.txt", "old"}, {"mine.cfg", "cfg"}};
    builder.publish("1.0.0", v1);
    ASSERT_TRUE(sync("1.0.0"));
    write_file(install / "mine.cfg", "player's own settings");

    std::vector<SourceFile> v2 = {{"Kestrun.exe", "exe"}, {"data/file.pak", "data"}};
    builder.publish("2.0.0", v2);
    auto update = sync("2.0.0");
    ASSERT_TRUE(update) << update.error().display();
    EXPECT_EQ(update->files_removed, 1u);  // old.txt only
    EXPECT_FALSE(fs::exists(install / "old.txt"));
    EXPECT_EQ(read_file(install / "mine.cfg"), "player's own settings");
    EXPECT_TRUE(fs::exists(install / "Data/File.pak"));  // differs in case only: not stale
    expect_installed(v2);
}

// A stale path that is a second name of a target file (a hard link here, as
// a case-insensitive volume gives for a name that differs in case) is no
// stale file of its own; a copy with the same bytes elsewhere is.
TEST_F(SyncFixture, AStalePathThatNamesATargetFileStays) {
    const std::string pak = random_bytes(3000, 5), moved = random_bytes(2000, 6);
    builder.publish("3.0.0", {{"Kestrun.exe", "exe"},
                              {"Content/A.pak", pak},
                              {"Content/moved.pak", moved},
                              {"gone.txt", "gone"}});
    builder.publish("3.1.0", {{"Kestrun.exe", "exe"},
                              {"Content/B.pak", pak},
                              {"Content/Paks/moved.pak", moved}});
    ASSERT_TRUE(sync("3.0.0"));
    fs::create_hard_link(install / "Content/A.pak", install / "Content/B.pak");

    auto update = sync("3.1.0");
    ASSERT_TRUE(update) << update.error().display();
    EXPECT_EQ(update->files_downloaded, 1u);  // Paks/moved.pak, from the installed copy
    EXPECT_EQ(update->files_removed, 2u);     // moved.pak and gone.txt
    EXPECT_TRUE(fs::exists(install / "Content/A.pak"));
    EXPECT_FALSE(fs::exists(install / "Content/moved.pak"));
    EXPECT_FALSE(fs::exists(install / "gone.txt"));
    expect_installed({{"Content/B.pak", pak}, {"Content/Paks/moved.pak", moved}});
    auto again = sync("3.1.0");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->already_up_to_date);
}

// A release may turn a file of the previous one into a folder and back: the
// old file (or folder content) has to go before the new entry takes its place.
TEST_F(SyncFixture, AFolderMayTakeThePlaceOfAnOldFileAndAFileOfAnOldFolder) {
    const std::vector<SourceFile> with_file = {{"Kestrun.exe", "exe"}, {"Manuals", "a file"}};
    const std::vector<SourceFile> with_folder = {{"Kestrun.exe", "exe"},
                                                 {"Manuals/readme.txt", "in a folder"}};
    builder.publish("1.0.0", with_file);
    builder.publish("2.0.0", with_folder);
    builder.publish("3.0.0", with_file);
    ASSERT_TRUE(sync("1.0.0"));

    auto to_folder = sync("2.0.0");
    ASSERT_TRUE(to_folder) << to_folder.error().debug();
    EXPECT_EQ(to_folder->files_removed, 1u);
    expect_installed(with_folder);
    expect_clean_state();

    auto to_file = sync("3.0.0");
    ASSERT_TRUE(to_file) << to_file.error().debug();
    expect_installed(with_file);
    expect_clean_state();
}

// The temporary files of pending.json and the local manifest are opened for
// writing: a link planted in their place is refused, and its target keeps its bytes.
TEST_F(SyncFixture, LinksPlantedAtTheStateFilesTemporaryNamesAreRefused) {
    builder.publish("1.0.0", release_one());
    const fs::path outside = tmp.path() / "outside.txt";
    for (const char* name : {"pending.tmp", "local-manifest.tmp"}) {
        SCOPED_TRACE(name);
        write_file(outside, "not to be touched");
        fs::create_directories(patcher::state_dir(install));
        fs::create_symlink(outside, patcher::state_dir(install) / name);
        auto refused = sync("1.0.0");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "reparse point in install path");
        EXPECT_EQ(read_file(outside), "not to be touched");
        fs::remove(patcher::state_dir(install) / name);
    }
    ASSERT_TRUE(sync("1.0.0"));
    expect_clean_state();
}

TEST_F(SyncFixture, CancelInEachPhaseResumesAndCancelWhileFinalisingHasNoEffect) {
    const auto files = release_one();
    builder.publish("1.0.0", files);
    for (const char* phase : {"scanning-existing", "downloading", "installing"}) {
        SCOPED_TRACE(phase);
        on_record = [&](const SyncProgress& p) {
            if (p.phase == phase) cancel = true;
        };
        auto cancelled = sync("1.0.0");
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().display(), "sync cancelled");
        cancel = false;
    }
    on_record = [&](const SyncProgress& p) {
        if (p.phase == "finalizing") cancel = true;
    };
    auto done = sync("1.0.0");
    ASSERT_TRUE(done) << done.error().display();
    cancel = false;
    expect_installed(files);
    expect_clean_state();
}

TEST_F(SyncFixture, FailedDownloadLeavesPendingThatOnlyItsVersionMayResume) {
    const auto files = release_one();
    const auto manifest = builder.publish("1.0.0", files);
    builder.publish("1.1.0", files);
    const auto& missing = manifest.files[1].chunks[0].sha256;
    server.script("/" + patcher::chunk_object_path(missing), Response::status_only(404));

    auto failed = sync("1.0.0");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<patcher::HttpError>()) << failed.error().display();
    EXPECT_TRUE(fs::exists(patcher::state_dir(install) / "pending.json"));

    server.clear_requests();
    auto other = sync("1.1.0");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().display(), "resume pending release 1.0.0 first");
    // The pending road fetches no manifest. (Chunk requests abandoned by the
    // failed run may still reach the server's log.)
    for (const auto& r : server.requests())
        EXPECT_EQ(r.path.find("/releases/"), std::string::npos) << r.path;

    server.script("/" + patcher::chunk_object_path(missing),
                  Response::ok(files[1].content.substr(0, 1024)));
    auto resumed = sync("1.0.0");
    ASSERT_TRUE(resumed) << resumed.error().display();
    EXPECT_EQ(resumed->files_cached, 0u);  // pending: nothing is taken on the cache's word
    expect_installed(files);
    expect_clean_state();
}

TEST_F(SyncFixture, WrongBytesFromTheServerAreNeverInstalled) {
    const auto files = release_one();
    const auto manifest = builder.publish("1.0.0", files);
    const auto& chunk = manifest.files[0].chunks[0];
    std::string wrong(chunk.size, 'w');
    server.script("/" + patcher::chunk_object_path(chunk.sha256), Response::ok(wrong));

    ::testing::internal::CaptureStderr();
    auto failed = sync("1.0.0");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with(
        "Download failed after 20 attempts. Resume to try again; "
        "completed chunks are saved. hash mismatch for "))
        << failed.error().display();
    EXPECT_NE(err.find("attempt 20/20 failed: HashMismatch"), std::string::npos);
    EXPECT_FALSE(fs::exists(install / "Kestrun.exe"));
}

TEST_F(SyncFixture, UnsafeReleasesAndPlantedLinksAreRefusedBeforeAnythingIsWritten) {
    const auto files = release_one();
    auto manifest = builder.make_manifest("6.6.6", files);
    manifest.files[1].path = "../outside.pak";
    builder.write_manifest_text("6.6.6",
                                patcher::write_manifest(manifest, patcher::JsonStyle::Compact));
    auto traversal = sync("6.6.6");
    ASSERT_FALSE(traversal);
    EXPECT_EQ(traversal.error().display(), "parent traversal in path: ../outside.pak");
    EXPECT_FALSE(fs::exists(patcher::state_dir(install) / "pending.json"));

    builder.publish("1.0.0", files);
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(install);
    fs::create_directory_symlink(outside, install / "Content");
    auto linked = sync("1.0.0");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().display(), "reparse point in install path");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SyncFixture, ASecondRunOnTheSameFolderIsRefusedAtOnce) {
    builder.publish("1.0.0", release_one());
    auto lock = patcher::acquire_install_lock(config);
    ASSERT_TRUE(lock);
    auto busy = sync("1.0.0");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().display().starts_with("installation is busy: "))
        << busy.error().display();
    EXPECT_TRUE(records.empty());
}

TEST_F(SyncFixture, VersionRuleIsCheckedOnceTheLockIsTaken) {
    for (const std::string& bad :
         {std::string("."), std::string(".."), std::string(100, 'a'), std::string("a b")}) {
        auto r = sync(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "invalid release version");
    }
    EXPECT_TRUE(fs::exists(patcher::state_dir(install) / "install.lock"));
    // The lock was released: it can be taken again.
    EXPECT_TRUE(patcher::acquire_install_lock(config));
}

// A file staged by an interrupted run is taken as it is: one installing record
// for it, and its chunks are neither read nor fetched again.
TEST_F(SyncFixture, AFileStagedByAnInterruptedRunIsReportedOnceAndNotRebuilt) {
    const auto files = release_one();
    const auto manifest = builder.publish("1.0.0", files);
    const patcher::FileEntry& first = manifest.files[0];  // chunks no other file has
    on_record = [&](const SyncProgress& p) {
        if (p.phase == "installing" && p.current_file == first.path && p.files_done == 1)
            cancel = true;
    };
    auto cancelled = sync("1.0.0");
    ASSERT_FALSE(cancelled);
    ASSERT_TRUE(cancelled.error().is_cancelled());
    cancel = false;
    on_record = nullptr;

    // Wrong bytes in its cached chunks: any use of them would fail or fetch them.
    const fs::path chunks = patcher::state_dir(install) / "chunks";
    for (const auto& c : first.chunks) write_file(chunks / c.sha256, std::string(c.size, 'x'));
    server.clear_requests();
    auto resumed = sync("1.0.0");
    ASSERT_TRUE(resumed) << resumed.error().display();
    EXPECT_EQ(resumed->files_downloaded, files.size());
    expect_installed(files);
    expect_clean_state();
    for (const auto& r : server.requests()) {
        for (const auto& c : first.chunks)
            EXPECT_EQ(r.path.find(c.sha256), std::string::npos) << r.path;
    }

    std::vector<SyncProgress> installing;
    for (const auto& r : records) {
        if (r.phase == "installing") installing.push_back(r);
    }
    const std::uint64_t U = files.size(), S = manifest.total_size;
    ASSERT_GE(installing.size(), 2u);
    EXPECT_EQ(installing[0], (SyncProgress{"installing", first.path, 1, U, first.size, S}));
    EXPECT_EQ(installing[1],
              (SyncProgress{"installing", manifest.files[1].path, 1, U, first.size, S}));
    for (std::size_t i = 1; i < installing.size(); ++i)
        EXPECT_NE(installing[i].current_file, first.path);
}

// Time for the hashing-report limit, moved on only by the test.
std::chrono::steady_clock::time_point g_now{};
std::chrono::milliseconds g_step{0};  // added on every reading of the clock
std::chrono::steady_clock::time_point test_clock() {
    return g_now += g_step;
}

struct TestClock {
    TestClock() { patcher::detail::set_scan_clock_for_tests(&test_clock); }
    ~TestClock() { patcher::detail::set_scan_clock_for_tests(nullptr); }
};

TEST_F(SyncFixture, HashingReportsAreThrottledAndNeverCountMoreThanTheFileSize) {
    using namespace std::chrono_literals;
    constexpr std::uint64_t mib = 1 << 20;
    const std::string big = random_bytes(5 * mib / 2, 11);
    const std::vector<SourceFile> files = {{"Content/big.pak", big, {big.size()}},
                                           {"Kestrun.exe", "exe"}};
    const auto manifest = builder.publish("1.0.0", files);
    for (const auto& f : files)
        write_file(install / f.path, f.content);  // installed, but never judged yet
    const std::uint64_t T = manifest.total_size, B = big.size();
    TestClock clock;
    auto hashing_records = [&] {
        std::vector<SyncProgress> out;
        for (const auto& r : records) {
            if (r.phase == "scanning-existing") out.push_back(r);
        }
        return out;
    };

    // Every scanning record takes the sink 110 ms. The limit counts from the record
    // that opens the scan and from each hashing record once the sink has returned;
    // per-file records do not restart it. So each file gets one hashing record,
    // before its first read, and no more.
    g_step = 0ms;
    on_record = [&](const SyncProgress& p) {
        if (p.phase == "scanning-existing") g_now += 110ms;
    };
    auto scanned = sync("1.0.0");
    ASSERT_TRUE(scanned) << scanned.error().display();
    EXPECT_EQ(scanned->files_hashed, 2u);
    EXPECT_EQ(hashing_records(),
              (std::vector<SyncProgress>{{"scanning-existing", std::nullopt, 0, 2, 0, T},
                                         {"scanning-existing", "Content/big.pak", 0, 2, 0, T},
                                         {"scanning-existing", "Content/big.pak", 1, 2, B, T},
                                         {"scanning-existing", "Kestrun.exe", 1, 2, B, T},
                                         {"scanning-existing", "Kestrun.exe", 2, 2, T, T}}));

    // A report before every read, and the file grows by 2 MiB after the first:
    // the reports stop counting at the size the release gives it.
    g_step = 100ms;
    on_record = [&](const SyncProgress& p) {
        if (p.current_file == "Content/big.pak" && p.files_done == 0 && p.bytes_done == 0) {
            std::ofstream(install / "Content/big.pak", std::ios::binary | std::ios::app)
                << std::string(2 * mib, 'g');
        }
    };
    auto grown = sync("1.0.0", true);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().display(), "file changed during verification; retry update");
    std::vector<std::uint64_t> counted;
    for (const auto& r : hashing_records()) {
        if (r.current_file == "Content/big.pak" && r.files_done == 0)
            counted.push_back(r.bytes_done);
    }
    EXPECT_EQ(counted, (std::vector<std::uint64_t>{0, mib, 2 * mib, B, B, B}));
}

}  // namespace
}  // namespace tirnel::test
