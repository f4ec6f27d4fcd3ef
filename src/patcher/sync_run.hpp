#pragma once
// Internal: the state of one sync_release run, shared by its two halves
// (sync.cpp: target and scan; sync_install.cpp: staging to finalising).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/manifest.hpp"
#include "patcher/paths.hpp"
#include "patcher/progress.hpp"
#include "patcher/verification.hpp"

namespace tirnel::patcher::detail {

struct LocalChunk {
    std::filesystem::path file;  // install folder joined plainly with the manifest path
    std::uint64_t offset = 0;
};

struct SyncRun {
    const LauncherConfig& config;
    std::string_view version;
    std::atomic<bool>& cancel;
    bool force_verify;
    ProgressSink sink;

    std::filesystem::path state;    // install_dir/.tirnel-update
    std::filesystem::path pending;  // state/pending.json

    Manifest target;
    bool pending_read = false;  // the target came from pending.json, not the network
    std::optional<LocalManifest> old_local;
    std::unordered_map<std::string, LocalChunk> local_chunks;  // the LocalChunkIndex
    VerificationCache cache;
    SafeJoiner joiner;                      // every join of the run goes through it
    std::vector<const FileEntry*> update;   // into target.files, manifest order
    std::vector<const FileEntry*> removal;  // into old_local->files
    std::uint64_t files_cached = 0;
    std::uint64_t files_hashed = 0;

    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
    void report(std::string_view phase, std::optional<std::string> file, std::uint64_t files_done,
                std::uint64_t files_total, std::uint64_t bytes_done, std::uint64_t bytes_total) {
        report_progress(sink, phase, std::move(file), files_done, files_total, bytes_done,
                        bytes_total);
    }
    // Whether pending.json can be looked up right now (it exists).
    bool pending_exists() const;
};

// The clock behind the 100 ms limit on hashing reports, for tests that step
// time themselves; nullptr (the default) is the steady clock.
using ScanClock = std::chrono::steady_clock::time_point (*)();
void set_scan_clock_for_tests(ScanClock clock);

// Only the cancel flag: for checks of staged copies after the scan. The hook
// reads the flag alone, so it may run on any thread while run lives.
BeforeRead cancel_only(const SyncRun& run);

// The installing phase: every file of the update list that is not in staged
// is rebuilt from the chunk cache into the staging folder, flushed and
// checked; the staged ones are only counted.
Result<void> rebuild_staged_files(SyncRun& run, const std::filesystem::path& chunk_dir,
                                  const std::filesystem::path& staging_dir,
                                  const std::unordered_set<std::string>& staged);

// Finalising, before the swap: deletes each file of the removal list that
// still holds exactly what the previous release installed (a plain file of
// that size and hash) and that is none of the target's files under another
// name, as the file system compares names; returns how many it deleted.
Result<std::uint64_t> remove_stale_files(SyncRun& run);

// Second half: preparing, downloading, installing, finalising.
Result<SyncSummary> stage_and_install(SyncRun& run);

}  // namespace tirnel::patcher::detail
