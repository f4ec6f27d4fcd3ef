/*
 * Runs jobs on fixed-size thread pools and hands out an asynchronous lock whose waiters occupy no
 * thread. Each pool is a queue served by its own threads; TaskRuntime keeps fixed pools and adds
 * one lane pool per kind on first use, so a lane filled with slow jobs does not hold up another
 * kind. OpLock queues continuations and spawns each on the runtime it was given once the permit is
 * its own.
 */
#include "launcher/task_runtime.hpp"

#include <algorithm>
#include <system_error>

namespace tirnel::launcher {

std::thread start_thread(const ThreadFactory& make_thread, std::function<void()> body) {
    return make_thread ? make_thread(std::move(body)) : std::thread(std::move(body));
}

std::string thread_start_failure(std::string_view what, const std::system_error& error) {
    return "cannot start a thread for " + std::string(what) + ": " + error.code().message();
}

ThreadPool::ThreadPool(std::size_t threads, const ThreadFactory& make_thread) {
    try {
        // Reserved up front so that push_back never reallocates: a failed allocation there would
        // destroy a new, still joinable thread and end the process.
        m_threads.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            m_threads.push_back(start_thread(make_thread, [this] { work(); }));
    } catch (...) {
        // The threads made so far wait for jobs that will never come; a
        // joinable std::thread destroyed by the unwinding would end the
        // process.
        stop_and_join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stop_and_join();
}

void ThreadPool::stop_and_join() noexcept {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, or a worker that had just found nothing to do could miss the
        // wake-up and sleep on, blocking the join.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) {
        if (t.joinable()) t.join();
    }
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        // Declared inside the loop, so a finished job and what it captured are destroyed before
        // the worker waits again.
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Reached with an empty queue only when stopping; jobs posted earlier are still run
            // before the threads end.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job that throws ends itself only; the pool keeps serving.
        }
    }
}

static std::size_t worker_count(std::size_t requested) {
    if (requested != 0) return requested;
    // hardware_concurrency may return 0 when the count is unknown. The floor of 4 covers that: 0
    // or 2 gives 4, 16 gives 16.
    return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

// Both pools start threads while being constructed and read m_make_thread, so it must stay
// declared before them in the class.
TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking, std::size_t lane_threads,
                         ThreadFactory make_thread)
    : m_make_thread(std::move(make_thread)),
      m_blocking(std::max<std::size_t>(1, blocking), m_make_thread),
      m_workers(worker_count(workers), m_make_thread),
      m_lane_threads(std::max<std::size_t>(1, lane_threads)) {}

std::expected<void, std::string> TaskRuntime::spawn_in_lane(std::string_view kind,
                                                            std::function<void()> job) {
    ThreadPool* lane = nullptr;
    {
        // Held while a lane is built, so two first calls of one kind cannot each make a pool.
        std::lock_guard lock(m_lanes_mutex);
        auto it = m_lanes.find(kind);
        if (it == m_lanes.end()) {
            // Only a whole lane is kept: one that failed is not stored, so the
            // next call of this kind tries again.
            std::unique_ptr<ThreadPool> made;
            try {
                made = std::make_unique<ThreadPool>(m_lane_threads, m_make_thread);
            } catch (const std::system_error& e) {
                return std::unexpected(thread_start_failure(kind, e));
            }
            it = m_lanes.emplace(std::string(kind), std::move(made)).first;
        }
        lane = it->second.get();
    }
    lane->post(std::move(job));
    return {};
}

OpLock::Permit& OpLock::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        m_lock = other.m_lock;
        other.m_lock = nullptr;
    }
    return *this;
}

void OpLock::Permit::release() {
    if (m_lock == nullptr) return;
    OpLock* lock = m_lock;
    // Cleared before the lock is handed on, so a second release of this permit does nothing.
    m_lock = nullptr;
    lock->release_one();
}

void OpLock::acquire(TaskRuntime& runtime, Continuation then) {
    {
        std::lock_guard lock(m_mutex);
        if (m_taken) {
            m_waiters.push_back({&runtime, std::move(then)});
            return;
        }
        m_taken = true;
    }
    // The continuation is spawned even when the lock is free, never called inside acquire. The job
    // keeps a plain pointer to this lock, which must outlive it.
    runtime.spawn([this, then = std::move(then)]() mutable { then(Permit(this)); });
}

void OpLock::release_one() {
    Waiter next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_taken = false;
            return;
        }
        // The permit passes straight to the oldest waiter: it never looks free,
        // so a newcomer cannot overtake the queue.
        next = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    // Spawned after the mutex is released, on the runtime the waiter brought, which must still
    // exist by then.
    next.runtime->spawn([this, then = std::move(next.then)]() mutable { then(Permit(this)); });
}

std::size_t OpLock::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

}  // namespace tirnel::launcher
