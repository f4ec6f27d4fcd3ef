// A full disk: the install folder lives on a small tmpfs mounted by the test.
// The disk-space check must refuse an update that does not fit its estimate;
// a disk that fills up during the run anyway must end the run with an I/O
// error that leaves the previous install whole, and the next run with space
// must complete.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "patcher/locked_sync.hpp"
#include "patcher/time_scale.hpp"
#include "report.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tmpfs.hpp"
#include "tree.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k_kib = 1024;
constexpr std::uint64_t k_mib = 1024 * 1024;
constexpr std::uint64_t k_reserve = 64 * k_mib;  // what the estimate always adds

// The folders written here are the references that install_differences later compares an install
// with, so they hold exactly the content that was published.
void write_build(const fs::path& dir, const std::vector<SourceFile>& files) {
    for (const auto& f : files) write_file(dir / f.path, f.content);
}

// Serves releases 1.0.0 and 2.0.0 from a scratch folder and keeps a plain copy of each build for
// comparison. Only the install folder lies on the tmpfs; the served files and both reference
// builds stay beside it, so resizing or filling the volume touches nothing but the install. Each
// test must call mount_disk before sync, install or local_manifest.
class FullDisk : public ::testing::Test {
  protected:
    FullDisk() {
        const std::vector<SourceFile> files_one = {
            {"Kestrun.exe", random_bytes(700 * k_kib, 1)},
            {"Content/a.pak", random_bytes(1500 * k_kib, 2)},
            {"Content/b.pak", random_bytes(800 * k_kib, 3)},
        };
        // Against 1.0.0 this changes Kestrun.exe entirely, keeps the first 1024 KiB of a.pak and
        // replaces its tail (1500 KiB become 1924), leaves b.pak as it was and adds c.pak. It is
        // built from files_one, which therefore has to come first.
        const std::vector<SourceFile> files_two = {
            {"Kestrun.exe", random_bytes(700 * k_kib, 11)},
            {"Content/a.pak",
             files_one[1].content.substr(0, 1024 * k_kib) + random_bytes(900 * k_kib, 12)},
            {"Content/b.pak", files_one[2].content},
            {"Content/c.pak", random_bytes(1200 * k_kib, 14)},
        };
        // The manifest of 2.0.0 is kept because estimate_from_one reads its file and chunk sizes.
        manifest_two = builder.publish("2.0.0", files_two);
        builder.publish("1.0.0", files_one);
        write_build(one, files_one);
        write_build(two, files_two);
        server.serve_folder(served);
    }

    // Mounts the disk; false (the test then skips) where that is impossible.
    bool mount_disk(std::uint64_t size) {
        std::string why;
        disk = TmpfsMount::mount(tmp / "disk", size, why);
        // The reason is stored only on failure; both tests put it into the report and into the
        // skip message.
        if (!disk) skip_reason = why;
        return disk != nullptr;
    }

    // Runs one complete sync of the install on the tmpfs and returns when it has ended. The cancel
    // flag is local and stays false, so a run can end only by completing or by an error.
    patcher::Result<patcher::SyncSummary> sync(
        const std::string& version,
        std::function<void(const patcher::SyncProgress&)> on_record = {}) {
        patcher::LauncherConfig config{
            .patch_url = server.url(), .install_dir = install(), .data_dir = {}};
        std::atomic<bool> cancel{false};
        return patcher::run_locked_sync(config, version, cancel, false, nullptr,
                                        [&](patcher::SyncProgress p) {
                                            // An empty std::function throws when called, and
                                            // callers that don't watch progress pass none.
                                            if (on_record) on_record(p);
                                        });
    }

    // Dereferences disk, so it is valid only while a volume is mounted, not between disk.reset()
    // and the next mount_disk.
    fs::path install() const { return disk->path() / "game"; }
    std::string local_manifest() const {
        return read_whole(install() / ".tirnel-update" / "local-manifest.json");
    }

    // What the estimate asks for an update from 1.0.0 with nothing staged or
    // cached: the reserve, every file to replace and every distinct chunk of
    // those files.
    std::uint64_t estimate_from_one() const {
        // Worked through for 2.0.0: Kestrun.exe, a.pak and c.pak are 700 + 1924 + 1200 = 3824 KiB.
        // They count once as files and once as chunks, so 7648 KiB come on top of the 65536 KiB
        // reserve: 73184 KiB, or about 71.5 MiB. That is why a 100 MiB volume passes the check.
        std::uint64_t bytes = k_reserve;
        std::set<std::string> chunks;
        for (const auto& f : manifest_two.files) {
            if (f.path == "Content/b.pak") continue;  // unchanged
            bytes += f.size;
            for (const auto& c : f.chunks) {
                // A chunk used more than once is counted at its first appearance only. Chunks that
                // a.pak shares with 1.0.0 are still counted, as nothing is cached yet.
                if (chunks.insert(c.sha256).second) bytes += c.size;
            }
        }
        return bytes;
    }

    ScratchDir tmp{"tirnel-disk"};
    fs::path served = tmp / "served";
    fs::path one = tmp / "build-1.0.0";
    fs::path two = tmp / "build-2.0.0";
    HttpServer server;
    ReleaseBuilder builder{served, 256 * k_kib};
    patcher::Manifest manifest_two;
    // Empty until mount_disk succeeds, and again after a reset.
    std::unique_ptr<TmpfsMount> disk;  // declared after tmp: unmounted before tmp is removed
    std::string skip_reason;
};

// The report says so when a scenario could not run here.
void publish_skipped(ReportSection report, const std::string& reason) {
    report.notes.push_back("Skipped on this machine: " + reason + ".");
    publish(report);
}

// Installs 1.0.0 once and then runs the same update with three amounts of free space. The two
// refusals come first, because the last step turns the install into 2.0.0 and the comparison with
// 1.0.0 would no longer hold.
TEST_F(FullDisk, SpaceCheckRefusesWhatDoesNotFitAndPassesWhatDoes) {
    ReportSection report{
        .key = "3-disk-1-check",
        .title = "Disk-space check on a small tmpfs",
        .what =
            "1.0.0 (3 files, 3 MiB) is installed on a tmpfs, which is then resized around "
            "the estimate of the update to 2.0.0: 64 MiB of reserve plus every file to "
            "replace and every chunk to fetch. Below the estimate the run must refuse "
            "before writing anything; at the estimate it must complete.",
        .table_head = {"free space", "estimate", "outcome", "1.0.0 whole", "verdict"}};
    if (!mount_disk(100 * k_mib)) {
        publish_skipped(report, skip_reason);
        GTEST_SKIP() << skip_reason;
    }
    ASSERT_TRUE(sync("1.0.0"));
    const std::string local_before = local_manifest();
    const std::uint64_t estimate = estimate_from_one();
    // Measured once for all steps. This holds because a refused run is expected to leave the
    // volume as it found it.
    const std::uint64_t used = disk->used_bytes();

    struct Step {
        std::int64_t margin;  // free space minus the estimate
        bool fits;
    };
    // The cast comes before the minus sign: negating the unsigned k_mib would wrap to a huge value
    // instead of giving -1048576.
    for (const Step step : {Step{-static_cast<std::int64_t>(k_mib), false}, Step{-4096, false},
                            Step{64 * 1024, true}}) {
        SCOPED_TRACE(step.margin);
        // The negative margin is converted to unsigned here, and the addition wraps modulo 2^64
        // back to the intended size: with a margin of -4096 the volume ends up 4096 bytes smaller
        // than used + estimate.
        disk->resize(used + estimate + step.margin);
        const std::uint64_t free = disk->free_bytes();
        auto result = sync("2.0.0");
        std::vector<std::string> problems;
        std::string outcome = result ? "completed" : result.error().display();
        // Stays true for the step that fits, so that only a damaged 1.0.0 after a refusal counts
        // as lost.
        bool whole = true;
        if (!step.fits) {
            // The whole message is compared, including the amount, so a change to its wording or
            // rounding fails here.
            if (result ||
                outcome != "Not enough disk space: allow 1 GiB for chunk cache and staged files") {
                problems.push_back("expected the space refusal, got: " + outcome);
            }
            whole = install_differences(install(), one).empty() && local_manifest() == local_before;
            if (!whole) problems.push_back("1.0.0 changed");
            if (fs::exists(install() / ".tirnel-update" / "pending.json"))
                problems.push_back("pending.json written");
        } else {
            if (!result) problems.push_back("expected completion, got: " + outcome);
            for (const auto& p : install_differences(install(), two)) problems.push_back(p);
            std::string why;
            if (!state_is_clean(install(), &why)) problems.push_back(why);
        }
        // ADD_FAILURE doesn't end the test, so the remaining steps still run and the report is
        // still published. A failed ASSERT would return before publish.
        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        report.faults += step.fits ? 0 : 1;
        report.correct += problems.empty() ? 1 : 0;
        report.lost += whole ? 0 : 1;
        report.rows.push_back({std::to_string(free) + " B", std::to_string(estimate) + " B",
                               outcome, step.fits ? "-" : (whole ? "yes" : "no"),
                               problems.empty() ? "correct" : report_text(problems.front(), 100)});
    }
    publish(report);
}

// Each moment gets its own volume with a fresh 1.0.0, a run that is disturbed once, and a second
// run on the same folder, which has to cope with whatever the first left in the state folder.
TEST_F(FullDisk, FillingUpDuringTheRunEndsWithAnIoErrorAndTheNextRunCompletes) {
    ReportSection report{
        .key = "3-disk-2-fill",
        .title = "Disk filling up during the run",
        .what =
            "1.0.0 is installed on a 100 MiB tmpfs, enough for the check; while the update "
            "to 2.0.0 runs, the test fills the volume to its last byte at the moment given. "
            "The run must end with an I/O error (StorageFull) and leave the 1.0.0 files and "
            "local-manifest.json unchanged; once the filler is gone the next run must "
            "complete. Filled at the first preparing record, before the check, the check "
            "itself must refuse.",
        .table_head = {"volume filled at", "outcome", "1.0.0 whole", "next run", "verdict"}};
    if (!mount_disk(100 * k_mib)) {
        publish_skipped(report, skip_reason);
        GTEST_SKIP() << skip_reason;
    }
    struct Moment {
        std::string phase;
        std::size_t nth;   // the n-th record of that phase, from 1
        bool space_check;  // the check itself must then refuse
    };
    for (const Moment& m : {Moment{"preparing-update", 1, true}, Moment{"downloading", 1, false},
                            Moment{"downloading", 3, false}, Moment{"installing", 1, false},
                            Moment{"installing", 6, false}}) {
        SCOPED_TRACE(m.phase + " " + std::to_string(m.nth));
        // The first moment uses the volume mounted for the skip check; later ones find disk empty,
        // because the loop ends with a reset.
        if (!disk) {
            ASSERT_TRUE(mount_disk(100 * k_mib)) << skip_reason;
        }
        ASSERT_TRUE(sync("1.0.0"));
        const std::string local_before = local_manifest();

        fs::path filler;
        std::size_t seen = 0;
        auto result = sync("2.0.0", [&](const patcher::SyncProgress& p) {
            // An empty filler means the volume has not been filled yet. The order of the
            // conditions matters: seen grows only on records of the wanted phase, so "downloading"
            // with nth 3 fills the volume at the third downloading record, whatever other phases
            // came between.
            if (filler.empty() && p.phase == m.phase && ++seen == m.nth)
                filler = fill_volume(disk->path());
        });
        std::vector<std::string> problems;
        std::string outcome = result ? "completed" : result.error().display();
        // If the phase has fewer than nth records, nothing was filled and the run proves nothing,
        // so this counts as a problem rather than a pass.
        if (filler.empty()) problems.push_back("the moment never came");
        if (result) {
            problems.push_back("completed on a full disk");
        } else if (m.space_check) {
            // Only the start is compared here, which leaves the amount in the message open.
            if (!outcome.starts_with("Not enough disk space: allow "))
                problems.push_back("not the refusal: " + outcome);
        } else {
            const auto* io = result.error().get_if<platform::IoError>();
            if (io == nullptr || io->kind() != platform::IoErrorKind::StorageFull) {
                problems.push_back("not an I/O error for a full disk: " + result.error().debug());
            }
        }
        // Has to be evaluated before the next run, which replaces the 1.0.0 files and
        // local-manifest.json.
        const bool whole =
            install_differences(install(), one).empty() && local_manifest() == local_before;
        if (!whole) problems.push_back("1.0.0 changed");

        // Gives the space back; without this the second run would meet the same full disk.
        if (!filler.empty()) fs::remove(filler);
        auto again = sync("2.0.0");
        const std::string next = again ? "completed" : again.error().display();
        if (!again) problems.push_back("next run: " + next);
        const auto differences = install_differences(install(), two);
        for (const auto& p : differences) problems.push_back("after the next run: " + p);
        std::string state;
        if (!state_is_clean(install(), &state)) problems.push_back(state);

        for (const auto& p : problems) ADD_FAILURE() << p;
        ++report.runs;
        report.faults += filler.empty() ? 0 : 1;
        report.correct += problems.empty() ? 1 : 0;
        // Lost covers both ways to lose an install: 1.0.0 damaged by the failed run, or 2.0.0 not
        // matching its build after the next one.
        report.lost += (!whole || !differences.empty()) ? 1 : 0;
        report.rows.push_back({"`" + m.phase + "` record " + std::to_string(m.nth),
                               report_text(outcome, 120), whole ? "yes" : "no",
                               report_text(next, 60),
                               problems.empty() ? "correct" : report_text(problems.front(), 100)});
        disk.reset();  // a fresh volume for the next moment
    }
    publish(report);
}

}  // namespace
}  // namespace tirnel::test
