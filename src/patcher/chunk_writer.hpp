#pragma once
// The disk side of one chunk download: a worker thread that hashes (SHA-256)
// and writes the pieces of a chunk body while the network thread goes on
// receiving. Used by the chunk download only.
//
// Every call comes from one thread (the one that drives the downloads); the
// worker touches the file and digest only between open() and the next wait.
// At most k_queue_limit bytes wait at once, so a chunk is never held whole in
// memory: the caller asks has_room() before writing and, when there is none,
// is woken through the waker once the worker has caught up.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "patcher/error.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

class ChunkWriter {
  public:
    static constexpr std::size_t k_queue_limit = std::size_t{512} << 10;

    // Starts the worker; throws std::system_error when no thread can be made.
    ChunkWriter();
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Creates dir and its parents, then creates or truncates target and
    // restarts the digest. Any earlier file is closed first.
    std::optional<PatchError> open(const std::filesystem::path& dir,
                                   const std::filesystem::path& target);
    // Called from the worker (with its lock held, so it must be quick and
    // must not call back) after has_room() or drained() said no and the
    // worker has since made progress. Set an empty function before whatever
    // it wakes goes away.
    void set_waker(std::function<void()> waker);
    // Whether a piece of this size can be queued without passing the limit.
    bool has_room(std::size_t piece_size);
    // Whether every queued piece has been written.
    bool drained();
    // Queues a copy of piece (waiting for room when there is none); returns
    // an earlier write failure instead.
    std::optional<PatchError> write(std::span<const std::byte> piece);
    // Waits for every queued piece, closes the file and returns the digest
    // (lower-case hex), or the first write or close failure.
    Result<std::string> finish();
    // Waits for the worker, closes the file without checking it.
    void close();
    bool is_open();

  private:
    void work();
    void wait_idle(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_wake;  // to the worker: work or stop
    std::condition_variable m_idle;  // to the caller: queue shrank or drained
    std::deque<std::vector<std::byte>> m_queue;
    std::vector<std::vector<std::byte>> m_spare;  // recycled buffers
    std::size_t m_queued = 0;
    bool m_busy = false;  // the worker holds a piece outside the queue
    bool m_stop = false;
    bool m_wake_requested = false;
    std::function<void()> m_waker;
    std::optional<PatchError> m_error;
    platform::File m_file;
    bool m_open = false;
    struct Digest;
    std::unique_ptr<Digest> m_digest;
    std::thread m_thread;
};

}  // namespace tirnel::patcher
