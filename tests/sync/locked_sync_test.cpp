// The locked sync entry's first-install events and marker, through the real
// telemetry queue.

#include <filesystem>

#include <gtest/gtest.h>

#include "sync_fixture.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/queue_install_events.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using telemetry::EventKind;

// Adds a real event queue to the sync fixture, so that the tests can read back from disk what a
// run recorded.
class LockedSyncEvents : public SyncFixture {
  protected:
    // The base class leaves events null; the body runs after the members are built, so queue
    // exists by now.
    LockedSyncEvents() { events = &queue; }

    // Reads the folder anew on each call and returns the events of all runs so far. A failed read
    // gives an empty list.
    std::vector<telemetry::Event> queued() const {
        std::vector<telemetry::Event> out;
        auto read = telemetry::read_queued_events(telemetry_dir);
        if (read) {
            for (auto& q : *read) out.push_back(q.event);
        }
        return out;
    }
    fs::path marker() const { return patcher::state_dir(install) / "launcher-fresh-install"; }

    // Must stay above queue, which takes this path in its initialiser: members are built in the
    // order of declaration.
    fs::path telemetry_dir = tmp.path() / "telemetry";
    telemetry::QueueInstallEvents queue{telemetry_dir};
    std::vector<SourceFile> files = {{"Kestrun.exe", random_bytes(3000, 1)},
                                     {"a.pak", random_bytes(5000, 2)}};
};

TEST_F(LockedSyncEvents, FirstInstallRecordsStartAndCompletionUnderOneId) {
    builder.publish("1.0.0", files);
    bool marker_seen = false;
    // The marker is gone once the run has ended, so its presence can only be observed from inside,
    // while records arrive.
    on_record = [&](const patcher::SyncProgress&) {
        marker_seen = marker_seen || fs::exists(marker());
    };
    ASSERT_TRUE(sync("1.0.0"));
    EXPECT_TRUE(marker_seen);
    EXPECT_FALSE(fs::exists(marker()));
    const auto events_now = queued();
    ASSERT_EQ(events_now.size(), 2u);
    EXPECT_EQ(events_now[0].kind, EventKind::InstallStarted);
    EXPECT_EQ(events_now[1].kind, EventKind::InstallCompleted);
    EXPECT_EQ(events_now[0].id, events_now[1].id);

    // An update of that install records nothing.
    builder.publish("1.1.0", {files[0], {"a.pak", random_bytes(5000, 3)}});
    // Only a.pak got new content, so this run has real work to do, yet the count stays at the two
    // events of the first install.
    ASSERT_TRUE(sync("1.1.0"));
    EXPECT_EQ(queued().size(), 2u);
}

// A cancelled first install leaves its marker, so the next run still counts as a first install and
// records a start of its own.
TEST_F(LockedSyncEvents, CancelAfterPendingKeepsTheMarkerAndTheResumeCountsAgain) {
    builder.publish("1.0.0", files);
    on_record = [&](const patcher::SyncProgress& p) {
        // Cancelling from the record callback stops the run at a known phase without depending on
        // timing.
        if (p.phase == "downloading") cancel = true;
    };
    auto cancelled = sync("1.0.0");
    ASSERT_FALSE(cancelled);
    ASSERT_TRUE(cancelled.error().is_cancelled());
    EXPECT_TRUE(fs::exists(marker()));
    auto after_cancel = queued();
    ASSERT_EQ(after_cancel.size(), 1u);  // no end event for a cancel
    EXPECT_EQ(after_cancel[0].kind, EventKind::InstallStarted);

    cancel = false;
    on_record = nullptr;
    ASSERT_TRUE(sync("1.0.0"));
    auto all = queued();
    // One start from the cancelled run, then a start and an end from the resumed one.
    ASSERT_EQ(all.size(), 3u);
    std::vector<std::string> started;
    for (const auto& e : all) {
        if (e.kind == EventKind::InstallStarted) started.push_back(e.id);
    }
    ASSERT_EQ(started.size(), 2u);
    // The resumed run gets a new id rather than continuing the old one.
    EXPECT_NE(started[0], started[1]);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(LockedSyncEvents, FailureBeforePendingRecordsFailedAndDropsTheMarker) {
    // Nothing was published, so the run fails while it has no release to resume, and the marker
    // goes, unlike after the cancel above.
    auto failed = sync("9.9.9");  // no such release
    ASSERT_FALSE(failed);
    auto all = queued();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].kind, EventKind::InstallFailed);
    EXPECT_EQ(all[0].id, all[1].id);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(LockedSyncEvents, VerifyAndRunsWithoutTelemetryNeverRecord) {
    builder.publish("1.0.0", files);
    // The second argument forces verification: even though this run installs into an empty place,
    // it records nothing.
    ASSERT_TRUE(sync("1.0.0", true));
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(fs::exists(marker()));

    events = nullptr;
    // Removes the installed files, so that the run without a queue has an install to do again.
    fs::remove_all(install);
    ASSERT_TRUE(sync("1.0.0"));
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace tirnel::test
