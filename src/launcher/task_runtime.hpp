#pragma once
// The launcher's asynchronous runtime: a worker pool for "task" commands,
// lanes for the kinds of task that wait long on the network, a separate
// blocking pool for the file reads and writes that must not hold a worker's
// place, and OpLock, the one-permit lock whose waiters are queued
// continuations rather than blocked threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace tirnel::launcher {

// Makes one thread that runs body. The runtime uses std::thread's own
// constructor; a test hands in one that fails on demand, as the system does
// when it is out of threads or memory. Failure is a thrown std::system_error.
using ThreadFactory = std::function<std::thread(std::function<void()> body)>;

// One thread running body, made by make_thread when it is set, else by
// std::thread. Throws std::system_error when no thread can be made.
std::thread start_thread(const ThreadFactory& make_thread, std::function<void()> body);

// The failure text of a call whose thread could not be made:
// "cannot start a thread for {what}: {why}".
std::string thread_start_failure(std::string_view what, const std::system_error& error);

// A fixed set of threads running queued jobs in FIFO order. A job must not
// throw (the pool catches and drops an escaping exception so that one command
// cannot end the process). The destructor runs every job already queued, then
// joins.
class ThreadPool {
  public:
    // Throws std::system_error when a thread cannot be made, after the
    // threads already made have been stopped and joined: a pool that fails
    // half-built leaves nothing running and ends nothing.
    explicit ThreadPool(std::size_t threads, const ThreadFactory& make_thread = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);

  private:
    void work();
    void stop_and_join() noexcept;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

class TaskRuntime {
  public:
    // workers == 0 picks max(4, hardware threads). The worker and blocking
    // threads are made here; a failure throws std::system_error. make_thread
    // is for tests; empty means std::thread.
    explicit TaskRuntime(std::size_t workers = 0, std::size_t blocking = 4,
                         std::size_t lane_threads = 4, ThreadFactory make_thread = {});

    // Starts job on a worker thread and returns at once.
    void spawn(std::function<void()> job) { m_workers.post(std::move(job)); }

    // Starts job on the lane of its kind and returns at once. A lane is a
    // few threads that only jobs of that kind use, in FIFO order, made on
    // first use. Jobs that can wait minutes on the network go there: however
    // many of one kind hang, they hold no thread that the workers or another
    // kind's lane need. When the lane's threads cannot be made, job is
    // dropped unrun and the error says why; the next call for that kind tries
    // to make them again.
    [[nodiscard]] std::expected<void, std::string> spawn_in_lane(std::string_view kind,
                                                                 std::function<void()> job);

    // Runs f on the blocking pool and returns its result to the caller, which
    // waits for it. Never call from the blocking pool itself.
    template <class F>
    std::invoke_result_t<F> blocking(F&& f) {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(f));
        auto done = task.get_future();
        m_blocking.post([&task] { task(); });
        return done.get();
    }

  private:
    const ThreadFactory m_make_thread;
    // The blocking pool comes before the other pools so that it is destroyed
    // after them: worker and lane jobs may still call blocking() while their
    // pools drain.
    ThreadPool m_blocking;
    ThreadPool m_workers;
    const std::size_t m_lane_threads;
    std::mutex m_lanes_mutex;
    std::map<std::string, std::unique_ptr<ThreadPool>, std::less<>> m_lanes;
};

// One permit, handed out in request order. A caller that finds it taken
// leaves its continuation in a queue and returns; no thread waits. The permit
// is the Permit object: destroying it (or release()) passes the permit to the
// oldest queued continuation, which is then started on the runtime's workers.
class OpLock {
  public:
    class Permit {
      public:
        Permit() = default;
        Permit(Permit&& other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release();
        bool held() const { return m_lock != nullptr; }

      private:
        friend class OpLock;
        explicit Permit(OpLock* lock) : m_lock(lock) {}
        OpLock* m_lock = nullptr;
    };

    using Continuation = std::function<void(Permit)>;

    // Runs then(permit) on runtime's workers as soon as the permit is free
    // and every earlier request has had its turn. Returns at once. The
    // runtime must outlive every pending request.
    void acquire(TaskRuntime& runtime, Continuation then);

    // Requests waiting for the permit (not counting its holder).
    std::size_t waiting() const;

  private:
    void release_one();

    struct Waiter {
        TaskRuntime* runtime;
        Continuation then;
    };
    mutable std::mutex m_mutex;
    bool m_taken = false;
    std::deque<Waiter> m_waiters;
};

}  // namespace tirnel::launcher
