#include "launcher/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "support/latch.hpp"

namespace tirnel::launcher {
namespace {

using namespace std::chrono_literals;

TEST(OpLock, QueuedRequestsRunOneAtATimeInRequestOrder) {
    // The lock outlives the runtime: a worker releases the last permit after
    // its continuation has counted down, and the runtime's end joins it.
    OpLock lock;
    TaskRuntime runtime(4, 1);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0}, most_inside{0};
    test::Latch done(40);

    // Keeping the first permit outside its continuation keeps the lock taken, so the 40 requests
    // below have to queue and waiting() can be checked exactly.
    std::optional<OpLock::Permit> held;
    test::Latch first(1);
    lock.acquire(runtime, [&](OpLock::Permit p) {
        held.emplace(std::move(p));
        first.count_down();
    });
    first.wait();
    for (int i = 0; i < 40; ++i) {
        lock.acquire(runtime, [&, i](OpLock::Permit) {
            int now = ++inside;
            most_inside = std::max(most_inside.load(), now);
            // The pause gives a second holder time to overlap; most_inside could then reach 2.
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard g(mutex);
                order.push_back(i);
            }
            --inside;
            done.count_down();
        });
    }
    EXPECT_EQ(lock.waiting(), 40u);
    // The waiters hold no thread: the workers still run other jobs.
    test::Latch other(4);
    for (int i = 0; i < 4; ++i) runtime.spawn([&] { other.count_down(); });
    other.wait();

    // Starts the chain: each continuation's permit is a by-value parameter that dies with the
    // call, which lets the next request in.
    held.reset();
    done.wait();
    EXPECT_EQ(most_inside.load(), 1);
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(OpLock, PermitPassesOnWhenTheHolderThrows) {
    OpLock lock;
    TaskRuntime runtime(2, 1);
    // Unwinding destroys the permit parameter, and next can count down only if that frees the
    // lock.
    lock.acquire(runtime, [](OpLock::Permit) { throw std::runtime_error("boom"); });
    test::Latch next(1);
    lock.acquire(runtime, [&](OpLock::Permit) { next.count_down(); });
    next.wait();
}

TEST(TaskRuntime, BlockingRunsOffTheWorkersAndReturnsTheValue) {
    TaskRuntime runtime(1, 1);
    std::promise<std::pair<int, bool>> result;
    const auto worker_check = [&] {
        auto caller = std::this_thread::get_id();
        auto [value, elsewhere] = runtime.blocking([caller] {
            return std::pair{42, std::this_thread::get_id() != caller};
        });
        result.set_value({value, elsewhere});
    };
    runtime.spawn(worker_check);
    auto got = result.get_future().get();
    EXPECT_EQ(got.first, 42);
    EXPECT_TRUE(got.second);
}

// Threads that the system refuses once `left` have been made, as it does when
// it is out of threads or memory.
struct RationedThreads {
    std::atomic<int> left;
    std::atomic<int> made{0};
    explicit RationedThreads(int n) : left(n) {}
    ThreadFactory factory() {
        return [this](std::function<void()> body) {
            if (left.fetch_sub(1) <= 0)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            ++made;
            return std::thread(std::move(body));
        };
    }
};

TEST(ThreadPool, AHalfBuiltPoolStopsTheThreadsItMadeAndThrows) {
    RationedThreads threads(2);
    EXPECT_THROW(ThreadPool(4, threads.factory()), std::system_error);
    EXPECT_EQ(threads.made.load(), 2);
}

TEST(TaskRuntime, ALaneThatCannotStartFailsItsCallAndALaterCallTriesAgain) {
    // One worker and one blocking thread, then one of the lane's three.
    RationedThreads threads(3);
    TaskRuntime runtime(1, 1, 3, threads.factory());
    bool ran = false;
    auto refused = runtime.spawn_in_lane("start_sync", [&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot start a thread for start_sync: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_FALSE(ran);

    // The runtime still serves, and the lane is made once threads come back.
    test::Latch worked(1);
    runtime.spawn([&] { worked.count_down(); });
    worked.wait();
    threads.left = 3;
    test::Latch laned(1);
    ASSERT_TRUE(runtime.spawn_in_lane("start_sync", [&] { laned.count_down(); }));
    laned.wait();
}

TEST(TaskRuntime, NoThreadsForTheRuntimeItselfIsAnErrorNotAnEnd) {
    RationedThreads threads(1);  // the blocking pool's one, none for the workers
    EXPECT_THROW(TaskRuntime(2, 1, 1, threads.factory()), std::system_error);
}

}  // namespace
}  // namespace tirnel::launcher
