#pragma once
// The chunk download: fetches the chunks a sync lacks into the chunk cache,
// each streamed into its file while its SHA-256 is computed, accepted only
// when length and digest match.
//
// Up to four chunks are in flight. Their transfers, retries, waits and reports
// all run on the calling thread through one HTTP session, so the progress sink
// is only ever called from that thread; each chunk in flight has a writer
// thread of its own that hashes and writes its pieces as they arrive.
// Each chunk walks its download sources: 3 attempts on the first of several
// sources, 20 on every other (a lone source gets 20), with the waits of
// retry_delay between retried attempts and a retry notice before each attempt
// after the first. The cancel flag is read at least every 100 ms, also while
// a server stalls or a wait runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "patcher/error.hpp"
#include "patcher/progress.hpp"

namespace tirnel::patcher {

// The distinct chunks to fetch: hash (64 lower-case hex digits) -> size.
using ChunkSet = std::map<std::string, std::uint64_t>;

inline constexpr std::size_t k_chunks_in_flight = 4;

// Where per-chunk progress and retry notices go: the sync's sink, the number
// of files being updated and the sum of the chunk set's sizes.
struct ChunkProgress {
    const ProgressSink& sink;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_total = 0;
};

// Fetches every chunk of chunks into chunk_dir/<hash>, the URL of a chunk
// being "{patch_url}/files/{h[0..2]}/{h[2..4]}/{h}" over its download sources.
// downloaded gets each verified chunk's size added, after which a
// "downloading" record carries its new value.
//
// Returns success when every chunk is in the folder and verified, else the
// first chunk failure, at once (the chunks in flight are abandoned; what they
// wrote stays): Cancelled; Io from the chunk folder (never retried); the raw
// Http error when the last source ended with a failure that is not retried
// (such as 404 or a body cut without a time-out); else Other "Download failed
// after {max} attempts. Resume to try again; completed chunks are saved.
// {error}". Retried failures are written to the error stream as
// "[fetch] {url} attempt {n}/{max} failed: {debug form}".
Result<void> download_chunks(const ChunkSet& chunks, const std::filesystem::path& chunk_dir,
                             std::string_view patch_url, const std::atomic<bool>& cancel,
                             std::atomic<std::uint64_t>& downloaded, const ChunkProgress& progress);

// For attempt >= 2, reports "Connection interrupted — retrying {attempt}/{max}"
// with downloaded's current value; nothing for earlier attempts.
void retry_notice(const ChunkProgress& progress, const std::atomic<std::uint64_t>& downloaded,
                  std::uint32_t attempt, std::uint32_t max);

}  // namespace tirnel::patcher
