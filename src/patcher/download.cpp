/*
 * Downloads chunks over HTTP into a folder, several at a time, driven by one loop on the calling
 * thread. Downloader gives each chunk a ChunkJob, which receives the body and passes its pieces to
 * a ChunkWriter. A job is in one of three states: a transfer is running, the writer is catching
 * up, or a retry is waiting for its time. The loop fills free slots, moves jobs between these
 * states and then sleeps in the HTTP session. Only a chunk whose length and digest match is
 * counted, and the first failure that no retry or further source can cure ends the run.
 */
#include "patcher/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "patcher/chunk_writer.hpp"
#include "patcher/fetch.hpp"
#include "patcher/http.hpp"
#include "patcher/manifest.hpp"
#include "patcher/time_scale.hpp"
#include "patcher/warning.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace {

using Clock = std::chrono::steady_clock;
// Setting the cancel flag wakes nothing by itself, so this caps each sleep in run and with it the
// delay before a cancel is seen.
constexpr std::chrono::milliseconds k_cancel_poll{100};
constexpr std::uint32_t k_first_source_attempts = 3;
constexpr std::uint32_t k_other_source_attempts = 20;

// The hash becomes both a file name and part of a URL, so anything that could hold a "/" or ".."
// is turned away here.
bool is_chunk_hash(std::string_view h) {
    return h.size() == 64 && std::all_of(h.begin(), h.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// One chunk's walk over its sources, and the receiving side of its attempts.
// Its pieces are hashed and written by the writer it holds while it runs.
class ChunkJob final : public HttpReceiver {
  public:
    // The parameter hash is moved from first, so target and sources read this->hash. That relies
    // on the member hash being declared before them, as members are initialised in order of
    // declaration.
    ChunkJob(std::string hash, std::uint64_t size, const std::filesystem::path& dir,
             std::string_view patch_url, const std::atomic<bool>& cancel, ChunkWriter& writer)
        : hash(std::move(hash)),
          size(size),
          target(dir / platform::utf8_path(this->hash)),
          sources(download_sources(fmt::format("{}/{}", patch_url, chunk_object_path(this->hash)))),
          writer(writer),
          m_dir(dir),
          m_cancel(cancel) {
        max = sources.size() > 1 ? k_first_source_attempts : k_other_source_attempts;
    }

    const std::string& url() const { return sources[source]; }

    // A fresh attempt: nothing received yet.
    void reset() {
        // Every attempt starts from the first byte of the body; nothing from a broken attempt is
        // continued.
        writer.close();
        m_written = 0;
    }

    // Opens the target as soon as the response head arrives. on_data and finish open it themselves
    // if that has not happened.
    std::optional<PatchError> on_head(std::uint16_t) override { return open(); }

    // Holds the transfer back when the writer has no room, so a slow disk does not make pieces
    // pile up in memory.
    bool ready(std::size_t piece_size) override { return writer.has_room(piece_size); }

    std::optional<PatchError> on_data(std::span<const std::byte> piece) override {
        if (!writer.is_open()) {
            if (auto e = open()) return e;
        }
        if (m_cancel.load()) {
            // Between two pieces a cancel removes the partial chunk.
            writer.close();
            (void)platform::remove_file(target);
            return PatchError::cancelled();
        }
        // Keeps m_written <= size, so the subtraction cannot wrap around. With size 100 and 90
        // written, a piece of 10 passes and one of 11 fails.
        if (piece.size() > size - m_written) return other_error("chunk exceeds manifest size");
        if (auto e = writer.write(piece)) return e;
        // Counts bytes handed to the writer, which may still be working on them.
        m_written += piece.size();
        return std::nullopt;
    }

    // The body ended: the file is complete when its length and digest match.
    Result<void> finish() {
        // A body without any data may never have opened the file; opening it here lets an empty
        // chunk pass through the same checks.
        if (!writer.is_open()) {
            if (auto e = open()) return std::unexpected(std::move(*e));
        }
        std::string actual = TRY(writer.finish());
        // Compared before the digest, so a short body is reported with its two lengths rather than
        // as a hash mismatch.
        if (m_written != size) {
            return std::unexpected(
                PatchError::size_mismatch(platform::path_utf8(target), size, m_written));
        }
        if (actual != hash) {
            return std::unexpected(
                PatchError::hash_mismatch(platform::path_utf8(target), hash, actual));
        }
        return {};
    }

    std::string hash;
    std::uint64_t size;
    std::filesystem::path target;
    std::vector<std::string> sources;
    // Owned by Downloader and lent for the life of the job, so it must outlive the job.
    ChunkWriter& writer;
    std::size_t source = 0;
    std::uint32_t attempt = 1;
    std::uint32_t max = 0;
    // Set by each failure that may lead to another source, and returned once the sources run out.
    std::optional<PatchError> last_error;
    std::optional<HttpSession::TransferId> transfer;  // set while an attempt runs
    bool verifying = false;         // the body is in; the writer is still catching up
    Clock::time_point resume_at{};  // while waiting to retry

  private:
    std::optional<PatchError> open() {
        m_written = 0;
        return writer.open(m_dir, target);
    }

    std::filesystem::path m_dir;
    const std::atomic<bool>& m_cancel;
    std::uint64_t m_written = 0;
};

// Keeps references to the cancel flag, the counter and the progress, and a view of the URL, so all
// of them must outlive it. Its jobs are touched only by the thread that calls run; the writers
// reach back only through the session's wake.
class Downloader {
  public:
    Downloader(const std::filesystem::path& dir, std::string_view patch_url,
               const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& downloaded,
               const ChunkProgress& progress)
        : m_dir(dir),
          m_patch_url(patch_url),
          m_cancel(cancel),
          m_downloaded(downloaded),
          m_progress(progress) {}

    ~Downloader() {
        // No writer may wake the session once it is gone.
        for (auto& w : m_writers) w->set_waker({});
    }

    Result<void> run(const ChunkSet& chunks) {
        // All hashes are checked before the first transfer starts, so one bad entry fails the set
        // with nothing fetched.
        for (const auto& [hash, size] : chunks) {
            if (!is_chunk_hash(hash)) return std::unexpected(other_error("invalid chunk"));
        }
        auto next = chunks.begin();
        for (;;) {
            if (m_cancel.load()) return std::unexpected(PatchError::cancelled());
            while (m_jobs.size() < k_chunks_in_flight && next != chunks.end()) {
                // The job is in the list before its transfer starts, and the session then holds a
                // reference to it. The unique_ptr keeps its address fixed while the list grows and
                // shrinks.
                m_jobs.push_back(std::make_unique<ChunkJob>(next->first, next->second, m_dir,
                                                            m_patch_url, m_cancel, free_writer()));
                ++next;
                begin_attempt(*m_jobs.back());
            }
            if (m_jobs.empty()) return {};

            // Bodies whose writer has caught up are checked; retries whose
            // wait is over start. The loop sleeps until the next retry is due
            // or a writer wakes it, but never longer than the cancel poll.
            auto now = Clock::now();
            auto wake = now + k_cancel_poll;
            // The index is advanced in the body: complete(i) erases the job, so the next one moves
            // into slot i and must not be skipped.
            for (std::size_t i = 0; i < m_jobs.size();) {
                ChunkJob& job = *m_jobs[i];
                if (job.verifying) {
                    if (!job.writer.drained()) {
                        ++i;
                        continue;
                    }
                    job.verifying = false;
                    auto checked = job.finish();
                    if (checked) {
                        complete(i);
                        continue;
                    }
                    if (auto failure = failed(job, std::move(checked).error())) {
                        return std::unexpected(std::move(*failure));
                    }
                } else if (!job.transfer) {
                    if (job.resume_at <= now) {
                        // The attempt number goes up when the wait is over, not when the attempt
                        // fails.
                        ++job.attempt;
                        begin_attempt(job);
                    } else {
                        // Shortens the sleep to the nearest retry: one due in 30 ms makes it 30 ms
                        // instead of 100.
                        wake = std::min(wake, job.resume_at);
                    }
                }
                ++i;
            }
            // The last job has just finished, so go back to fill the slots or return instead of
            // sleeping with nothing in flight.
            if (m_jobs.empty()) continue;
            // Rounded up, since 0.3 ms cut down to 0 would make the loop spin until the retry is
            // due.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
            for (auto& finished : m_session.run(std::max(wait, std::chrono::milliseconds(0)))) {
                if (auto failure = settle(finished)) return std::unexpected(std::move(*failure));
            }
        }
    }

  private:
    // A writer that no running job holds; at most one per chunk in flight.
    ChunkWriter& free_writer() {
        for (auto& w : m_writers) {
            // run asks for a writer only while fewer than k_chunks_in_flight jobs exist, and the
            // new job is not in the list yet, so the pool never grows beyond that number.
            if (std::none_of(m_jobs.begin(), m_jobs.end(),
                             [&](auto& j) { return &j->writer == w.get(); })) {
                return *w;
            }
        }
        m_writers.push_back(std::make_unique<ChunkWriter>());
        // The waker keeps a bare pointer to the session, which is why the destructor clears it
        // first.
        m_writers.back()->set_waker([session = &m_session] { session->wake(); });
        return *m_writers.back();
    }

    void begin_attempt(ChunkJob& job) {
        retry_notice(m_progress, m_downloaded, job.attempt, job.max);
        // Comes before start, so the writer is closed and the count is zero before the new body
        // can deliver a piece.
        job.reset();
        job.transfer = m_session.start(job.url(), job);
    }

    // A transfer ended; an error when the whole download must end.
    std::optional<PatchError> settle(HttpSession::Finished& finished) {
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                               [&](auto& j) { return j->transfer == finished.id; });
        if (it == m_jobs.end()) return std::nullopt;
        ChunkJob& job = **it;
        job.transfer.reset();
        if (finished.outcome) {
            // The job has no transfer now, and this flag keeps run from taking it for one that
            // waits to retry.
            job.verifying = true;  // checked once its writer has caught up
            return std::nullopt;
        }
        return failed(job, std::move(finished.outcome).error());
    }

    // The chunk at index i is in place and verified.
    void complete(std::size_t i) {
        // Read first, as the erase below destroys the job. fetch_add returns the old value, so
        // adding size gives the new total: 300 before and a chunk of 200 report 500.
        std::uint64_t size = m_jobs[i]->size;
        std::uint64_t total = m_downloaded.fetch_add(size) + size;
        report_progress(m_progress.sink, "downloading", std::nullopt, 0, m_progress.files_total,
                        total, m_progress.bytes_total);
        m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // A failed attempt: the next attempt, a wait, the next source, or (the
    // result) the end of the whole download.
    std::optional<PatchError> failed(ChunkJob& job, PatchError error) {
        job.reset();
        // A failing disk or a cancel would end every other attempt too, so neither retries nor
        // further sources are tried.
        if (error.is<IoError>() || error.is_cancelled()) return error;
        const HttpError* http = error.get_if<HttpError>();
        // A definite answer such as 404 gives up this source at once, whatever attempts remain,
        // and keeps the plain error. Errors that are not HTTP errors, such as a hash mismatch, go
        // on to the retry path below.
        if (http != nullptr && !http->is_retryable()) {
            job.last_error = std::move(error);
            return next_source(job);
        }
        write_warning(fmt::format("[fetch] {} attempt {}/{} failed: {}", job.url(), job.attempt,
                                  job.max, error.debug()));
        job.last_error =
            other_error(fmt::format("Download failed after {} attempts. Resume to try again; "
                                    "completed chunks are saved. {}",
                                    job.max, error.display()));
        // With max = 3, failures 1 and 2 wait and try again, and failure 3 moves on.
        if (job.attempt >= job.max) return next_source(job);
        job.resume_at = Clock::now() + scaled(retry_delay(job.attempt));
        return std::nullopt;
    }

    std::optional<PatchError> next_source(ChunkJob& job) {
        // failed sets last_error before each call, so it holds a value here. The next source
        // starts without a wait and with a fresh count, hence without a retry notice.
        if (++job.source >= job.sources.size()) return std::move(*job.last_error);
        job.attempt = 1;
        job.max = k_other_source_attempts;
        if (m_cancel.load()) return PatchError::cancelled();
        begin_attempt(job);
        return std::nullopt;
    }

    std::filesystem::path m_dir;
    std::string_view m_patch_url;
    const std::atomic<bool>& m_cancel;
    std::atomic<std::uint64_t>& m_downloaded;
    const ChunkProgress& m_progress;
    // Jobs receive the session's transfers and use the writers, so the
    // session goes first and the writers last.
    std::vector<std::unique_ptr<ChunkWriter>> m_writers;
    std::vector<std::unique_ptr<ChunkJob>> m_jobs;
    HttpSession m_session;
};

}  // namespace

void retry_notice(const ChunkProgress& progress, const std::atomic<std::uint64_t>& downloaded,
                  std::uint32_t attempt, std::uint32_t max) {
    if (attempt < 2) return;
    report_progress(progress.sink,
                    fmt::format("Connection interrupted \u2014 retrying {}/{}", attempt, max),
                    std::nullopt, 0, progress.files_total, downloaded.load(), progress.bytes_total);
}

Result<void> download_chunks(const ChunkSet& chunks, const std::filesystem::path& chunk_dir,
                             std::string_view patch_url, const std::atomic<bool>& cancel,
                             std::atomic<std::uint64_t>& downloaded,
                             const ChunkProgress& progress) {
    if (chunks.empty()) return {};
    try {
        // If something below throws, the downloader is destroyed before a handler runs, so its
        // session and writers are gone by the time the error is returned.
        Downloader downloader(chunk_dir, patch_url, cancel, downloaded, progress);
        return downloader.run(chunks);
    } catch (const std::bad_alloc&) {
        return std::unexpected(other_error("out of memory"));
    } catch (const std::system_error& e) {
        return std::unexpected(
            other_error(fmt::format("cannot start a chunk writer: {}", e.what())));
    }
}

}  // namespace tirnel::patcher
