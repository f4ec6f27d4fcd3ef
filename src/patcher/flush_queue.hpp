#pragma once
// Flushes many written files to disk together instead of one after another.
//
// The caller writes a file, then queues its open handle with the work that
// must follow the flush (a rename into place, a check). A flusher thread takes
// everything queued so far as one batch, flushes the files of the batch (up
// to Limits::flushers at once, on helper threads), and only then runs the follow-up work of
// each, in queue order. A file system
// commits the flushes of a batch together, and the caller goes on writing the
// next files meanwhile. For each file the order stays: written, flushed, then
// its follow-up.
//
// The first failure (of a flush or of a follow-up, in queue order) stops the
// queue: nothing queued after it is flushed or followed up, so those files
// stay as written, never moved on. Everything queued before it has been done.
//
// One thread (the owner) calls every member; the follow-up work runs on the
// flusher thread and must only touch what it owns or what the owner reads
// after done() has counted it. At most Limits::files files and about
// Limits::bytes bytes wait at once: add() blocks while the queue is full.
// When no thread can be started, add() does the work itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "patcher/error.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

class FlushQueue {
  public:
    struct Limits {
        std::size_t files = 64;
        std::uint64_t bytes = std::uint64_t{64} << 20;
        std::size_t flushers = 32;  // flushes of one batch at once
    };
    using FollowUp = std::function<Result<void>(platform::File&)>;

    explicit FlushQueue(Limits limits);
    FlushQueue() : FlushQueue(Limits{}) {}
    // Waits for the queued work (as finish() does, dropping its result).
    ~FlushQueue();
    FlushQueue(const FlushQueue&) = delete;
    FlushQueue& operator=(const FlushQueue&) = delete;

    // Queues a written file of the given size; starts its write-back at once.
    // Returns the queue's first failure instead when there has been one (the
    // file is then closed and left as written).
    Result<void> add(platform::File file, std::uint64_t bytes, FollowUp follow_up);
    // How many queued files have been flushed and followed up, counted in
    // queue order; never past the first failure.
    std::size_t done();
    // Waits until done() exceeds count or the queue has failed.
    void wait_past(std::size_t count);
    // Waits for everything queued; the first failure, else success.
    Result<void> finish();

  private:
    struct Item {
        platform::File file;
        std::uint64_t bytes = 0;
        FollowUp follow_up;
    };
    void work();
    void help();
    std::optional<PatchError> run_batch(std::deque<Item>& batch);
    // Flushes every file of batch, on this thread and the helpers; the
    // failure of each, if any.
    std::vector<std::optional<platform::IoError>> flush_all(std::deque<Item>& batch);

    Limits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // to the flusher: work or stop
    std::condition_variable m_changed;  // to the owner: progress or failure
    std::deque<Item> m_queue;
    std::size_t m_waiting_files = 0;  // queued or in the running batch
    std::uint64_t m_waiting_bytes = 0;
    std::size_t m_done = 0;
    std::optional<PatchError> m_error;
    bool m_stop = false;
    std::thread m_thread;

    // The helpers' share of one batch's flushes.
    std::mutex m_crew_mutex;
    std::condition_variable m_crew_wake;
    std::condition_variable m_crew_done;
    std::deque<Item>* m_crew_batch = nullptr;
    std::vector<std::optional<platform::IoError>>* m_crew_results = nullptr;
    std::size_t m_crew_next = 0;
    std::size_t m_crew_left = 0;
    std::uint64_t m_crew_round = 0;
    bool m_crew_stop = false;
    std::vector<std::thread> m_crew;
};

}  // namespace tirnel::patcher
