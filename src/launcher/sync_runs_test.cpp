#include "launcher/sync_runs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tirnel::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls pred for up to 30 s: true once it holds.
bool eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One run's wait_for_cancelled_runs on a thread of its own. Leaving the
// scope raises every flag, so a wait that a failed check left blocked ends.
class Waiter {
  public:
    Waiter(SyncRuns& runs, std::shared_ptr<SyncRuns::Run> run, fs::path folder)
        : m_runs(runs), m_answer(std::async(std::launch::async, [&runs, run, folder] {
              return runs.wait_for_cancelled_runs(*run, folder);
          })) {}
    ~Waiter() {
        m_runs.cancel_all();
        if (m_answer.valid()) m_answer.wait();
    }
    // The answer, when the wait has returned within a generous time.
    std::optional<patcher::Result<void>> answer() {
        if (m_answer.wait_for(30s) != std::future_status::ready) return std::nullopt;
        return m_answer.get();
    }

  private:
    SyncRuns& m_runs;
    std::future<patcher::Result<void>> m_answer;
};

TEST(SyncRuns, CancelAllThenWaitsForTheRunsItCancelledAndNoOthers) {
    SyncRuns runs;
    int called = 0;
    runs.cancel_all_then([&] { ++called; });
    EXPECT_EQ(called, 1) << "with no run, at once";

    auto first = runs.begin_run();
    auto second = runs.begin_run();
    std::thread::id ended_on;
    runs.cancel_all_then([&] {
        ++called;
        ended_on = std::this_thread::get_id();
    });
    EXPECT_TRUE(first->cancel && second->cancel);
    auto later = runs.begin_run();
    EXPECT_FALSE(later->cancel);
    second.reset();
    EXPECT_EQ(called, 1);
    // The last of the cancelled runs ends on a thread of its own.
    std::thread([&] { first.reset(); }).join();
    EXPECT_EQ(called, 2);
    EXPECT_NE(ended_on, std::this_thread::get_id());
    EXPECT_EQ(runs.active(), 1u);
}

// Which run dispatched before a start_sync makes it wait.
TEST(SyncRuns, AStartWaitsOnlyForACancelledEarlierRunInItsFolder) {
    struct Case {
        const char* name;
        std::optional<fs::path> earlier_folder;  // none: no snapshot taken yet
        bool earlier_cancelled;
        bool earlier_dispatched_first;
        fs::path folder;
        bool waits;
    };
    const Case cases[] = {
        {"cancelled, same folder", "/games/a", true, true, "/games/a", true},
        {"cancelled, same folder spelled otherwise", "/games/a", true, true, "/games//a/", true},
        {"cancelled, another folder", "/games/a", true, true, "/games/b", false},
        {"not cancelled: its busy lock is the answer", "/games/a", false, true, "/games/a", false},
        {"dispatched after this one", "/games/a", true, false, "/games/a", false},
        {"no folder known yet", std::nullopt, true, true, "/games/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRuns runs;
        std::shared_ptr<SyncRuns::Run> earlier, run;
        if (c.earlier_dispatched_first) {
            earlier = runs.begin_run();
            run = runs.begin_run();
        } else {
            run = runs.begin_run();
            earlier = runs.begin_run();
        }
        if (c.earlier_folder) {
            ASSERT_TRUE(runs.wait_for_cancelled_runs(*earlier, *c.earlier_folder));
        }
        earlier->cancel = c.earlier_cancelled;

        Waiter waiter(runs, run, c.folder);
        if (c.waits) {
            EXPECT_TRUE(eventually([&] { return runs.waiting() == 1; }));
            earlier.reset();
        }
        const auto answer = waiter.answer();
        ASSERT_TRUE(answer) << "still waiting";
        EXPECT_TRUE(*answer);
        EXPECT_EQ(runs.waiting(), 0u);
    }
}

TEST(SyncRuns, ACancelEndsTheWaitOfTheRunItself) {
    SyncRuns runs;
    auto earlier = runs.begin_run();
    ASSERT_TRUE(runs.wait_for_cancelled_runs(*earlier, "/games/a"));
    runs.cancel_all();
    auto run = runs.begin_run();
    Waiter waiter(runs, run, "/games/a");
    ASSERT_TRUE(eventually([&] { return runs.waiting() == 1; }));
    runs.cancel_all();
    const auto answer = waiter.answer();
    ASSERT_TRUE(answer) << "still waiting";
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().is_cancelled());
    EXPECT_EQ(runs.active(), 2u) << "the earlier run is still there";

    // A flag raised before the call: no wait at all. With nothing to wait
    // for the run goes on, and the sync's own checks stop it.
    auto cancelled = runs.begin_run();
    runs.cancel_all();
    const auto at_once = runs.wait_for_cancelled_runs(*cancelled, "/games/a");
    ASSERT_FALSE(at_once);
    EXPECT_TRUE(at_once.error().is_cancelled());
    EXPECT_TRUE(runs.wait_for_cancelled_runs(*cancelled, "/games/b"));
}

}  // namespace
}  // namespace tirnel::launcher
