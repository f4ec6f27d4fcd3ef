/*
 * Decides what an update has to do before any installed file is changed. sync_release fills one
 * SyncRun step by step: it picks and validates the target, loads the previous manifest, checks the
 * paths, notes where old chunks lie on disk, and scans the install folder. The scan and the
 * removal step leave lists of pointers into the two manifests held by the run, so neither manifest
 * may be replaced or resized afterwards. The filled run then goes to stage_and_install, which does
 * the writing.
 */
#include "patcher/sync.hpp"

#include <unordered_set>

#include "patcher/fetch.hpp"
#include "patcher/local.hpp"
#include "patcher/paths.hpp"
#include "patcher/sync_run.hpp"
#include "patcher/text.hpp"
#include "patcher/validate.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;
using detail::SyncRun;

namespace {

using Clock = std::chrono::steady_clock;
// Limits only the records sent while a file is being read; the record that closes each file is
// always sent.
constexpr auto k_hash_report_interval = std::chrono::milliseconds(100);

// Null means the real steady clock. Relaxed ordering is enough because no other data is published
// along with the value.
std::atomic<detail::ScanClock> g_scan_clock{nullptr};

// Loads the hook once, so the null test and the call see the same value even if it is swapped in
// between.
Clock::time_point scan_now() {
    const detail::ScanClock clock = g_scan_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : Clock::now();
}

// The target: the unfinished update of pending.json (no network), else the
// requested release from the patch server and its mirrors.
Result<Manifest> resolve_target(SyncRun& run) {
    if (run.pending_exists()) {
        // Tells sync_release that this target has not been validated yet; the fetched branch below
        // validates its own.
        run.pending_read = true;
        const std::string bytes = TRY(platform::read_file(run.pending));
        return TRY(parse_manifest(bytes));
    }
    Manifest fetched = TRY(fetch_release_manifest(run.config.patch_url, run.version));
    // Tested before validation, so that another manifest version gets its own error and not a
    // complaint about its contents.
    if (fetched.manifest_version != 2) {
        return std::unexpected(PatchError::unsupported_manifest_version(fetched.manifest_version));
    }
    TRY(validate_v2_manifest(fetched));
    return fetched;
}

// Every path of both manifests is checked before any file is touched. A
// path both manifests hold is looked at once: the same join gives the same
// answer.
Result<void> check_all_paths(SyncRun& run) {
    // The views point into the manifests inside run, which outlive this set.
    std::unordered_set<std::string_view> joined;
    auto check = [&](const FileEntry& file) -> Result<void> {
        if (!joined.insert(file.path).second) return {};
        // Only success or failure matters here; the joined path is dropped, and later steps that
        // write join again.
        TRY(run.joiner.join(run.config.install_dir, file.path));
        return {};
    };
    if (run.old_local) {
        for (const FileEntry& file : run.old_local->files) TRY(check(file));
    }
    for (const FileEntry& file : run.target.files) TRY(check(file));
    return {};
}

// Maps each chunk hash to a place in an installed file, as the previous manifest describes it.
// Offsets are running sums: chunks of 4, 6 and 5 bytes start at 0, 4 and 10. The file may have
// changed since, so source_chunks hashes the bytes before using them.
Result<void> index_local_chunks(SyncRun& run) {
    if (!run.old_local) return {};
    for (const FileEntry& file : run.old_local->files) {
        std::uint64_t offset = 0;
        const fs::path full = run.config.install_dir / platform::utf8_path(file.path);
        for (const ChunkEntry& chunk : file.chunks) {
            // A hash seen before keeps its first location.
            run.local_chunks.try_emplace(chunk.sha256, detail::LocalChunk{full, offset});
            // Compared by subtraction, which cannot wrap, whereas offset + chunk.size could.
            if (chunk.size > UINT64_MAX - offset)
                return std::unexpected(other_error("local offset overflow"));
            offset += chunk.size;
        }
    }
    return {};
}

// Compares every target file with the disk and queues those that do not match, in manifest order.
Result<void> scan(SyncRun& run) {
    const std::uint64_t file_total = run.target.files.size();
    const std::uint64_t byte_total = run.target.total_size;
    std::uint64_t scanned = 0;
    auto last_report = scan_now();
    run.report("scanning-existing", std::nullopt, 0, file_total, 0, byte_total);

    for (std::size_t i = 0; i < run.target.files.size(); ++i) {
        const FileEntry& file = run.target.files[i];
        if (run.cancelled()) return std::unexpected(PatchError::cancelled());
        const fs::path full = run.config.install_dir / platform::utf8_path(file.path);
        bool hashed = false;
        // An interrupted run may have swapped files in before it saved the verification cache, so
        // a pending update forces hashing just as force_verify does.
        const bool must_hash = run.force_verify || run.pending_exists();
        // Called as the file is read, so a call also proves that the file was hashed and not
        // answered from the cache. Returning an error here stops a long read on cancel.
        auto hook = [&](const FileEntry& entry, std::uint64_t read_so_far) -> Result<void> {
            if (run.cancelled()) return std::unexpected(PatchError::cancelled());
            hashed = true;
            if (scan_now() - last_report >= k_hash_report_interval) {
                // The file on disk can be longer than its entry, so the count is capped: with 100
                // bytes scanned, an entry of 50 and 80 read, it reports 150, not 180. The index
                // stays at i because this file is not done.
                run.report("scanning-existing", entry.path, i, file_total,
                           scanned + std::min(entry.size, read_so_far), byte_total);
                // Taken after the sink returns: a slow sink does not earn
                // itself a record on every read.
                last_report = scan_now();
            }
            return {};
        };
        const FileCheck check = TRY(verify_existing_file(run.cache, full, file, must_hash, hook));
        if (check.cached) ++run.files_cached;
        if (hashed) ++run.files_hashed;
        if (!check.matches) run.update.push_back(&file);
        // Advances by the manifest size whether or not the file matched or exists, so progress
        // does not depend on what is on disk.
        scanned += file.size;
        run.report("scanning-existing", file.path, i + 1, file_total, scanned, byte_total);
    }
    return {};
}

// Old files whose paths the target no longer lists, ignoring ASCII case, so a
// file that only changed the case of its name is not removed.
void build_removal_list(SyncRun& run) {
    // Without a previous manifest there is no record of what was installed, so nothing is listed
    // for removal.
    if (!run.old_local) return;
    std::unordered_set<std::string> target_paths;
    target_paths.reserve(run.target.files.size());
    for (const FileEntry& file : run.target.files) target_paths.insert(ascii_lower(file.path));
    for (const FileEntry& file : run.old_local->files) {
        if (!target_paths.contains(ascii_lower(file.path))) run.removal.push_back(&file);
    }
}

}  // namespace

// Passing null brings back the steady clock.
void detail::set_scan_clock_for_tests(detail::ScanClock clock) {
    g_scan_clock.store(clock, std::memory_order_relaxed);
}

// Asks the disk on every call, so the answer changes within a run once pending.json is written or
// removed.
bool SyncRun::pending_exists() const {
    auto info = platform::follow_info(pending);
    return info && info->type != platform::EntryType::Missing;
}

Result<SyncSummary> sync_release(const LauncherConfig& config, std::string_view version,
                                 std::atomic<bool>& cancel, bool force_verify, ProgressSink sink) {
    SyncRun run{.config = config,
                .version = version,
                .cancel = cancel,
                .force_verify = force_verify,
                .sink = std::move(sink)};
    run.state = state_dir(config.install_dir);
    run.joiner = SafeJoiner(config.install_dir);
    run.pending = run.state / "pending.json";

    run.report("fetching-manifest", std::nullopt, 0, 0, 0, 0);
    run.target = TRY(resolve_target(run));
    // A fetched target has just passed validation; checking the same value
    // again would give the same answer.
    if (run.pending_read) TRY(validate_v2_manifest(run.target));
    // With 1.2 pending and 1.3 requested, the run stops here, since part of 1.2 may already be
    // installed.
    if (run.target.version != version) {
        return std::unexpected(
            other_error("resume pending release " + run.target.version + " first"));
    }

    run.old_local = TRY(load_local_manifest(config));
    // Must come before indexing and scanning, which build their paths by plain joining and rely on
    // this check.
    TRY(check_all_paths(run));
    TRY(index_local_chunks(run));
    run.cache = load_verification_cache(config.install_dir);

    TRY(scan(run));
    build_removal_list(run);
    // Runs even when no file needs updating, because stale files may remain and the local manifest
    // is still to be written.
    return detail::stage_and_install(run);
}

}  // namespace tirnel::patcher
