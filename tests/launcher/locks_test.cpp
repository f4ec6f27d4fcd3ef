// The lock rules of the commands under concurrency: the install lock between
// a running sync and launches or folder changes, op_lock's queue, and the
// commands that never wait.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <optional>

#include "launcher/core_fixture.hpp"
#include "patcher/local.hpp"
#include "patcher/time_scale.hpp"
#include "support/release_builder.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A release whose one big file's last chunk trickles in (never stalling), so
// a sync of it holds the install lock long enough to be met by other commands.
struct SlowRelease {
    explicit SlowRelease(std::chrono::milliseconds delay = 2000ms) {
        auto manifest = served.publish(
            "1.0.0", {{"Kestrun.exe", "MZ game"}, {"Content/big.pak", random_bytes(16'384, 3)}});
        const auto& chunk = manifest.files.back().chunks.back();
        const std::string object = "/v2/" + patcher::chunk_object_path(chunk.sha256);
        Response slow = Response::ok(read_file(served.dir / "www" / object.substr(1)));
        slow.piece_size = 256;  // 16 pieces of the 4096-byte chunk
        slow.piece_delay = delay / 16;
        served.server.script(object, slow);
    }
    // Waits until the running sync holds the lock and has written pending.json.
    void wait_for_sync(const Core& core) const {
        const fs::path pending = served.dir / "game" / ".tirnel-update" / "pending.json";
        Core::wait_until([&] { return fs::exists(pending); });
        (void)core;
    }
    ServedReleases served;
};

TEST(InstallLock, ARunningSyncRefusesLaunchAndItsFolderButNotAnother) {
    SlowRelease release;
    Core core(release.served.config());
    const fs::path game = release.served.dir / "game";
    auto sync = core.start("start_sync", R"({"version":"1.0.0"})");
    release.wait_for_sync(core);

    auto launch = core.call("launch_game");
    EXPECT_FALSE(launch.ok);
    EXPECT_TRUE(launch.value.starts_with("\"installation is busy: ")) << launch.value;
    EXPECT_TRUE(core.window->exits().empty());

    auto same = core.call("set_install_dir", "{\"path\":" + json_text(game.string()) + "}");
    EXPECT_FALSE(same.ok);
    EXPECT_TRUE(same.value.starts_with(
        json_text("Cannot use game folder " + game.string() + ": installation is busy: ")
            .substr(0, 40 + game.string().size())))
        << same.value;

    // The page still learns the pending version; the clean-up is skipped.
    auto state = core.call("get_install_state");
    ASSERT_TRUE(state.ok) << state.value;
    EXPECT_NE(state.value.find("\"pending_version\":\"1.0.0\""), std::string::npos) << state.value;

    const fs::path other = release.served.dir / "other";
    EXPECT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(other.string()) + "}"),
              (Answer{true, "null"}));
    EXPECT_EQ(config_snapshot(*core.state)->install_dir, other);

    // The running sync keeps the folder it started with.
    auto summary = sync->wait();
    ASSERT_TRUE(summary.ok) << summary.value;
    EXPECT_TRUE(fs::exists(game / "Content" / "big.pak"));
    EXPECT_FALSE(fs::exists(other / "Content"));
}

TEST(InstallLock, CancelAnswersAtOnceAndStopsTheSyncResumably) {
    SlowRelease release(4000ms);
    Core core(release.served.config());
    auto sync = core.start("start_sync", R"({"version":"1.0.0"})");
    release.wait_for_sync(core);
    auto cancel = core.start("cancel_sync");
    ASSERT_TRUE(cancel->answered());
    EXPECT_EQ(sync->wait(), (Answer{false, "\"sync cancelled\""}));
    EXPECT_TRUE(fs::exists(release.served.dir / "game" / ".tirnel-update" / "pending.json"));
}

// A sync held in its first progress report, install lock in hand, while a
// test makes the player's next calls; it goes on at finish() or, when an
// assertion ends the test early, at the end of the scope.
class HeldSync {
  public:
    explicit HeldSync(Core& core) {
        core.window->on_emit = [this](std::string_view event) {
            if (event != "sync-progress" || !m_first.exchange(false)) return;
            m_reported.count_down();
            m_gate.wait();
        };
        m_reply = core.start("start_sync", R"({"version":"1.0.0"})");
        m_reported.wait();
    }
    ~HeldSync() {
        // Once the sync has answered, nothing calls back into this object.
        try {
            (void)finish();
        } catch (...) {
        }
    }
    Answer finish() {
        if (!m_released.exchange(true)) m_go_on.set_value();
        return m_reply->wait();
    }

  private:
    std::latch m_reported{1};
    std::promise<void> m_go_on;
    std::shared_future<void> m_gate = m_go_on.get_future().share();
    std::atomic<bool> m_first{true};
    std::atomic<bool> m_released{false};
    std::shared_ptr<RecordingReply> m_reply;
};

// A second start_sync in the folder of a running sync is refused as busy;
// it is not a new run, so the player's Cancel of the running one stays in
// force. Once that sync is cancelled (its page may have gone with its web
// process) a start_sync there waits for it to end and then runs, instead of
// failing on its lock; a Cancel ends that wait.
TEST(InstallLock, AStartSyncWaitsForACancelledRunInItsFolderOnly) {
    SlowRelease release;
    Core core(release.served.config());
    HeldSync sync(core);
    auto busy = core.call("start_sync", R"({"version":"1.0.0"})");
    EXPECT_TRUE(busy.value.starts_with("\"installation is busy: ")) << busy;
    EXPECT_EQ(core.call("cancel_sync"), (Answer{true, "null"}));
    // The same folder, spelled with a trailing separator.
    ASSERT_TRUE(store_install_dir(*core.state, release.served.dir / "game" / ""));

    auto waits = core.start("start_sync", R"({"version":"1.0.0"})");
    Core::wait_until([&] { return core.state->sync_runs.waiting() == 1; });
    EXPECT_EQ(core.call("cancel_sync"), (Answer{true, "null"}));
    EXPECT_EQ(waits->wait(), (Answer{false, "\"sync cancelled\""}));

    auto next = core.start("start_sync", R"({"version":"1.0.0"})");
    Core::wait_until([&] { return core.state->sync_runs.waiting() == 1; });
    EXPECT_FALSE(next->answered());
    EXPECT_EQ(sync.finish(), (Answer{false, "\"sync cancelled\""}));
    auto summary = next->wait();
    EXPECT_TRUE(summary.ok) << summary;
    EXPECT_TRUE(fs::exists(release.served.dir / "game" / "Content" / "big.pak"));
}

// The player presses Install and at once Cancel, each time for a new folder.
// The Cancel comes while the run still waits for its lane, its snapshot or
// the install lock, and must stop it all the same.
TEST(Cancel, ACancelRightAfterTheStartStopsThatSync) {
    ServedReleases served;
    served.publish("1.0.0",
                   {{"Kestrun.exe", "MZ game"}, {"Content/base.pak", random_bytes(20'000, 7)}});
    Core core(served.config());
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const fs::path folder = served.dir / ("game" + std::to_string(i));
        ASSERT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(folder.string()) + "}"),
                  (Answer{true, "null"}));
        auto sync = core.start("start_sync", R"({"version":"1.0.0"})");
        EXPECT_EQ(core.call("cancel_sync"), (Answer{true, "null"}));
        EXPECT_EQ(sync->wait(), (Answer{false, "\"sync cancelled\""}));
        EXPECT_FALSE(fs::exists(folder / "Kestrun.exe"));
    }
}

// A sync started in another folder after the Cancel is a run of its own: it
// runs to its end, and the Cancel still stops the sync it was meant for.
TEST(Cancel, ASyncInAnotherFolderLeavesTheCancelOfTheRunningOne) {
    SlowRelease release(400ms);
    Core core(release.served.config());
    HeldSync held(core);
    const fs::path other = release.served.dir / "other";
    EXPECT_EQ(core.call("cancel_sync"), (Answer{true, "null"}));
    EXPECT_EQ(core.call("set_install_dir", "{\"path\":" + json_text(other.string()) + "}"),
              (Answer{true, "null"}));
    auto elsewhere = core.call("start_sync", R"({"version":"1.0.0"})");
    EXPECT_TRUE(elsewhere.ok) << elsewhere;
    EXPECT_EQ(held.finish(), (Answer{false, "\"sync cancelled\""}));
    EXPECT_TRUE(fs::exists(other / "Content" / "big.pak"));
    EXPECT_FALSE(fs::exists(release.served.dir / "game" / "Content" / "big.pak"));
}

TEST(OpLock, QueuedCommandsHoldNoThreadAndRunInOrder) {
    ServedReleases served;
    served.publish("1.0.0", {{"Kestrun.exe", "MZ"}});
    // Two workers only: forty queued commands must not take them.
    Core core(served.config(), std::nullopt, 2);
    std::optional<launcher::OpLock::Permit> held;
    std::latch taken(1);
    core.state->op_lock.acquire(core.runtime, [&](launcher::OpLock::Permit p) {
        held.emplace(std::move(p));
        taken.count_down();
    });
    taken.wait();

    const char* names[] = {"steam-deck", "low", "medium", "high", "ultra-high"};
    std::vector<std::shared_ptr<RecordingReply>> queued;
    for (int i = 0; i < 40; ++i) {
        queued.push_back(core.start("set_graphics_profile",
                                    std::string(R"({"profile":")") + names[i % 5] + "\"}"));
    }
    auto get = core.start("get_graphics_profile");
    EXPECT_EQ(core.state->op_lock.waiting(), 41u);

    auto cancel = core.start("cancel_sync");
    EXPECT_TRUE(cancel->answered());
    auto sync = core.call("start_sync", R"({"version":"1.0.0"})");
    EXPECT_TRUE(sync.ok) << sync.value;
    EXPECT_TRUE(core.call("get_install_state").ok);
    for (const auto& reply : queued) EXPECT_FALSE(reply->answered());

    held.reset();
    for (const auto& reply : queued) EXPECT_EQ(reply->wait(), (Answer{true, "null"}));
    // FIFO: the read queued after the forty writes sees the last of them.
    EXPECT_EQ(get->wait(), (Answer{true, "\"ultra-high\""}));
}

// A patch server that accepts and never answers holds every get_install_state
// in its channel fetch for minutes. More of them than workers must leave the
// other commands free: the profile commands and a start_sync answer while
// all of the hung calls are still waiting.
TEST(NetworkWaits, HungStateCallsLeaveTheOtherCommandsFree) {
    ServedReleases served;
    std::optional<HttpServer> silent(std::in_place);
    silent->script("/v2/channels.json", Response{.head_delay = std::chrono::hours(1)});
    // Each fetch waits its full limits, far longer than this test.
    patcher::set_time_scale_for_tests(1.0);
    Core core({silent->url("/v2"), served.dir / "game", served.dir / "data"}, std::nullopt, 2);
    // The hung calls end once the server is gone, before the core's runtime
    // joins them, also when an assertion below fails.
    struct HangUp {
        std::optional<HttpServer>& server;
        void now() {
            patcher::set_time_scale_for_tests(0.02);
            server.reset();
        }
        ~HangUp() { now(); }
    } hang_up{silent};

    std::vector<std::shared_ptr<RecordingReply>> hung;
    for (int i = 0; i < 6; ++i) hung.push_back(core.start("get_install_state"));
    Core::wait_until([&] { return silent->requests("/v2/channels.json").size() >= 2; });

    EXPECT_EQ(core.call("set_graphics_profile", R"({"profile":"low"})"), (Answer{true, "null"}));
    EXPECT_EQ(core.call("get_graphics_profile"), (Answer{true, "\"low\""}));
    // A sync of a version that breaks the rule is refused once it holds the
    // install lock, without the network.
    EXPECT_EQ(core.call("start_sync", R"({"version":".."})"),
              (Answer{false, "\"invalid release version\""}));
    for (const auto& reply : hung) EXPECT_FALSE(reply->answered());

    hang_up.now();
    for (const auto& reply : hung) {
        auto state = reply->wait();
        EXPECT_TRUE(state.ok && state.value.ends_with("\"latest\":null}")) << state;
    }
}

TEST(LaunchGame, StartsTheGameWithItsArgumentsAndEndsTheLauncher) {
    ServedReleases served;
    const std::string script =
        "#!/bin/sh\npwd > launched.txt\nfor a in \"$@\"; do echo \"$a\" >> launched.txt; done\n";
    auto manifest = served.publish("1.0.0", {{"Kestrun.exe", script}});
    manifest.executable_args = {"-windowed", "two words"};
    served.builder.write_manifest_text(
        "1.0.0", patcher::write_manifest(manifest, patcher::JsonStyle::Pretty));
    Core core(served.config());
    const fs::path game = served.dir / "game";

    EXPECT_EQ(core.call("launch_game"), (Answer{false, "\"no local install\""}));
    ASSERT_TRUE(core.call("start_sync", R"({"version":"1.0.0"})").ok);
    fs::permissions(game / "Kestrun.exe", fs::perms::owner_all);

    EXPECT_EQ(core.call("launch_game"), (Answer{true, "null"}));
    // The application ends once the reply is out.
    Core::wait_until([&] { return !core.window->exits().empty(); });
    EXPECT_EQ(core.window->exits(), std::vector<int>{0});
    Core::wait_until([&] {
        return fs::exists(game / "launched.txt") &&
               read_file(game / "launched.txt").ends_with("two words\n");
    });
    EXPECT_EQ(read_file(game / "launched.txt"), game.string() + "\n-windowed\ntwo words\n");
    // The install lock was released once the game had started.
    EXPECT_TRUE(patcher::acquire_install_lock(served.config()));
}

}  // namespace
}  // namespace tirnel::test
