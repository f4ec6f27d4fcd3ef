/*
 * Passes files from the owner's thread through a shared queue to a flusher, which takes the queue
 * as a batch, shares the batch's flushes with helper threads and then runs the follow-ups itself.
 * Two locks split the state: m_mutex guards the queue, the counters and the first error,
 * m_crew_mutex the round being flushed. Neither is held during a flush or a follow-up, so the
 * owner can queue more meanwhile. Shutdown keeps the same direction: queue drained, flusher
 * joined, helpers last, because the flusher depends on them.
 */
#include "patcher/flush_queue.hpp"

#include <system_error>

namespace tirnel::patcher {

FlushQueue::FlushQueue(Limits limits) : m_limits(limits) {
    if (m_limits.files == 0) m_limits.files = 1;
    try {
        m_thread = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No flusher: add() flushes and follows up each file itself.
        return;
    }
    // The flusher thread flushes too, so counting starts at 1: a limit of 32 starts 31 helpers,
    // and 0 or 1 starts none.
    for (std::size_t i = 1; i < m_limits.flushers; ++i) {
        try {
            m_crew.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers: the flushes just overlap less
        }
    }
}

FlushQueue::~FlushQueue() {
    (void)finish();
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    {
        std::lock_guard lock(m_crew_mutex);
        m_crew_stop = true;
    }
    m_crew_wake.notify_all();
    for (std::thread& helper : m_crew) helper.join();
}

void FlushQueue::help() {
    std::unique_lock lock(m_crew_mutex);
    std::uint64_t seen = 0;
    for (;;) {
        // Comparing rounds lets a helper that was busy or slow to wake still notice a new batch.
        // If that batch is over by then, the null m_crew_batch sends it back to waiting.
        m_crew_wake.wait(lock, [&] { return m_crew_stop || m_crew_round != seen; });
        if (m_crew_stop) return;
        seen = m_crew_round;
        while (m_crew_batch != nullptr && m_crew_next < m_crew_batch->size()) {
            const std::size_t i = m_crew_next++;
            Item& item = (*m_crew_batch)[i];
            auto& result = (*m_crew_results)[i];
            // Index i now belongs to this thread alone, and flush_all keeps batch and results
            // alive until m_crew_left is 0, so both references stay valid without the lock.
            lock.unlock();
            auto flushed = item.file.flush_to_disk();
            lock.lock();
            if (!flushed) result = std::move(flushed).error();
            if (--m_crew_left == 0) m_crew_done.notify_all();
        }
    }
}

std::vector<std::optional<platform::IoError>> FlushQueue::flush_all(std::deque<Item>& batch) {
    std::vector<std::optional<platform::IoError>> results(batch.size());
    std::unique_lock lock(m_crew_mutex);
    m_crew_batch = &batch;
    m_crew_results = &results;
    m_crew_next = 0;
    m_crew_left = batch.size();
    ++m_crew_round;
    if (batch.size() > 1) m_crew_wake.notify_all();
    // This thread takes files as well, so the batch completes even with no helpers.
    while (m_crew_next < batch.size()) {
        const std::size_t i = m_crew_next++;
        lock.unlock();
        auto flushed = batch[i].file.flush_to_disk();
        lock.lock();
        if (!flushed) results[i] = std::move(flushed).error();
        --m_crew_left;
    }
    m_crew_done.wait(lock, [&] { return m_crew_left == 0; });
    m_crew_batch = nullptr;
    m_crew_results = nullptr;
    return results;
}

// Called without m_mutex, which it takes itself for each count. If the flush of file 5 and the
// follow-up of file 2 both fail, the error of file 2 is returned and m_done has grown by 2, for
// files 0 and 1.
std::optional<PatchError> FlushQueue::run_batch(std::deque<Item>& batch) {
    // Every flush of the batch first, then the follow-ups: a rename between
    // two flushes would give the file system new work to commit each time.
    std::size_t flushed = 0;
    std::optional<PatchError> error;
    auto results = flush_all(batch);
    for (auto& result : results) {
        if (result) {
            error = PatchError(std::move(*result));
            break;
        }
        ++flushed;
    }
    for (std::size_t i = 0; i < flushed; ++i) {
        if (auto r = batch[i].follow_up(batch[i].file); !r) return std::move(r).error();
        std::lock_guard lock(m_mutex);
        ++m_done;
        m_changed.notify_all();
    }
    return error;
}

void FlushQueue::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        std::deque<Item> batch = std::move(m_queue);
        // A moved-from deque has unspecified contents, so it is emptied explicitly.
        m_queue.clear();
        lock.unlock();
        std::optional<PatchError> error = run_batch(batch);
        std::uint64_t bytes = 0;
        for (const Item& item : batch) bytes += item.bytes;
        const std::size_t files = batch.size();
        batch.clear();  // closes what was not closed by its follow-up
        lock.lock();
        // Room is given back only once the whole batch has ended and its files are closed.
        m_waiting_files -= files;
        m_waiting_bytes -= bytes;
        if (error && !m_error) m_error = std::move(error);
        if (m_error) {
            // Nothing after a failure is done: the files stay as written.
            for (const Item& item : m_queue) {
                m_waiting_files -= 1;
                m_waiting_bytes -= item.bytes;
            }
            m_queue.clear();
        }
        m_changed.notify_all();
    }
}

Result<void> FlushQueue::add(platform::File file, std::uint64_t bytes, FollowUp follow_up) {
    file.start_flush();
    if (!m_thread.joinable()) {
        if (m_error) return std::unexpected(*m_error);
        std::deque<Item> one;
        one.push_back({std::move(file), bytes, std::move(follow_up)});
        if (auto error = run_batch(one)) {
            m_error = *error;
            return std::unexpected(std::move(*error));
        }
        return {};
    }
    std::unique_lock lock(m_mutex);
    // An empty queue takes a file of any size: one of 100 MiB passes a 64 MiB limit when nothing
    // else waits, where the size test alone would block forever.
    m_changed.wait(lock, [&] {
        return m_error || m_waiting_files == 0 ||
               (m_waiting_files < m_limits.files && m_waiting_bytes + bytes <= m_limits.bytes);
    });
    if (m_error) return std::unexpected(*m_error);
    m_queue.push_back({std::move(file), bytes, std::move(follow_up)});
    m_waiting_files += 1;
    m_waiting_bytes += bytes;
    lock.unlock();
    m_wake.notify_one();
    return {};
}

std::size_t FlushQueue::done() {
    std::lock_guard lock(m_mutex);
    return m_done;
}

// Needs more than count files queued in total; otherwise only a failure ends the wait.
void FlushQueue::wait_past(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_error || m_done > count; });
}

Result<void> FlushQueue::finish() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_error || m_waiting_files == 0; });
    // After a failure the flusher may still be ending its batch.
    m_changed.wait(lock, [&] { return m_waiting_files == 0; });
    if (m_error) return std::unexpected(*m_error);
    return {};
}

}  // namespace tirnel::patcher
