/*
 * Moves the hashing and writing of a chunk to a worker thread. write() copies a piece into a
 * bounded queue; the worker takes pieces in order, handles each without the lock and records the
 * first failure, which a later write() or finish() returns. The mutex guards the queue and flags,
 * while file and digest change hands by waiting until the worker is idle.
 */
#include "patcher/chunk_writer.hpp"

#include <fmt/format.h>

#include "patcher/hashing.hpp"

namespace tirnel::patcher {

struct ChunkWriter::Digest {
    Sha256Hasher hasher;
};

ChunkWriter::ChunkWriter() : m_digest(std::make_unique<Digest>()) {
    // Started last, when the digest and all the other members the worker uses exist.
    m_thread = std::thread([this] { work(); });
}

ChunkWriter::~ChunkWriter() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock; otherwise the worker could miss the wake-up between its test and its
        // wait, and join() would hang. Pieces still queued are handled before it exits.
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ChunkWriter::wait_idle(std::unique_lock<std::mutex>& lock) {
    // An empty queue is not enough: the last piece may still be in the worker's hands.
    m_idle.wait(lock, [&] { return m_queue.empty() && !m_busy; });
}

void ChunkWriter::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopping with nothing left
        std::vector<std::byte> piece = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        bool failed = m_error.has_value();
        lock.unlock();
        // Hash and write outside the lock: this is the work the network
        // thread is spared.
        std::optional<PatchError> error;
        // After a failure pieces are still taken and counted off, so that waiting callers are
        // released.
        if (!failed) {
            m_digest->hasher.update(piece);
            if (auto w = m_file.write_all(piece); !w) {
                error = PatchError(std::move(w).error());
            }
        }
        lock.lock();
        if (error && !m_error) m_error = std::move(error);
        // Counted off only now, so the limit covers the piece in work too. clear() then keeps the
        // buffer's capacity for reuse.
        m_queued -= piece.size();
        piece.clear();
        m_spare.push_back(std::move(piece));
        m_busy = false;
        m_idle.notify_one();
        // Waking at half the limit avoids a wake-up per piece: with 64 KiB pieces, has_room()
        // refuses at 8 queued and the waker runs at 4. After drained() said no, pieces may
        // therefore remain, and the caller asks again.
        if (m_wake_requested && m_queued <= k_queue_limit / 2) {
            m_wake_requested = false;
            if (m_waker) m_waker();
        }
    }
}

void ChunkWriter::set_waker(std::function<void()> waker) {
    // The waker runs under this lock, so once this returns the old one is no longer running.
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

bool ChunkWriter::has_room(std::size_t piece_size) {
    std::lock_guard lock(m_mutex);
    // An empty queue takes a piece of any size, or one above the limit would never fit. A refusal
    // thus means the worker still has a piece to finish and will see the request.
    if (m_queued == 0 || m_queued + piece_size <= k_queue_limit) return true;
    m_wake_requested = true;
    return false;
}

bool ChunkWriter::drained() {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty() && !m_busy) return true;
    m_wake_requested = true;
    return false;
}

std::optional<PatchError> ChunkWriter::open(const std::filesystem::path& dir,
                                            const std::filesystem::path& target) {
    // Takes the lock itself, so it must come before the lock below. It also leaves the worker
    // idle, which allows digest and file to be replaced.
    close();
    std::unique_lock lock(m_mutex);
    m_error.reset();
    if (auto d = platform::create_dirs(dir); !d) return PatchError(std::move(d).error());
    auto file = platform::open_write(target);
    if (!file) return PatchError(std::move(file).error());
    m_digest->hasher = Sha256Hasher();
    m_file = std::move(*file);
    m_open = true;
    return std::nullopt;
}

std::optional<PatchError> ChunkWriter::write(std::span<const std::byte> piece) {
    std::unique_lock lock(m_mutex);
    if (m_error) return std::move(*m_error);
    // The same condition as has_room(), so there is no wait after a yes.
    m_idle.wait(lock, [&] { return m_queued == 0 || m_queued + piece.size() <= k_queue_limit; });
    std::vector<std::byte> buffer;
    if (!m_spare.empty()) {
        buffer = std::move(m_spare.back());
        m_spare.pop_back();
    }
    buffer.assign(piece.begin(), piece.end());
    m_queued += buffer.size();
    m_queue.push_back(std::move(buffer));
    lock.unlock();
    m_wake.notify_one();
    return std::nullopt;
}

Result<std::string> ChunkWriter::finish() {
    std::unique_lock lock(m_mutex);
    // Only after this are the digest complete and a failure of the last piece recorded.
    wait_idle(lock);
    m_open = false;
    if (m_error) {
        m_file = platform::File();
        return std::unexpected(std::move(*m_error));
    }
    auto closed = m_file.close();
    if (!closed) return std::unexpected(PatchError(std::move(closed).error()));
    return m_digest->hasher.finish_hex();
}

void ChunkWriter::close() {
    std::unique_lock lock(m_mutex);
    wait_idle(lock);
    m_file = platform::File();
    m_open = false;
    m_error.reset();
}

bool ChunkWriter::is_open() {
    std::lock_guard lock(m_mutex);
    return m_open;
}

}  // namespace tirnel::patcher
