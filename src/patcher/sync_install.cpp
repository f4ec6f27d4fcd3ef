// The second half of sync_release: preparing, downloading, installing and
// finalising. Each step is laid out so that a run that stops part-way leaves a
// state from which the next run resumes (pending.json, cached chunks, staged
// copies); see sync.hpp.

#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "patcher/download.hpp"
#include "patcher/hashing.hpp"
#include "patcher/local.hpp"
#include "patcher/paths.hpp"
#include "patcher/staging.hpp"
#include "patcher/sync_run.hpp"
#include "patcher/warning.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher::detail {

namespace fs = std::filesystem;

namespace {

std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

struct Work {
    fs::path chunk_dir;
    fs::path staging_dir;
    fs::path backup_dir;
    StagingPlan plan;
    ChunkSet downloads;  // one entry per hash
    std::uint64_t download_total = 0;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t files_removed = 0;
};

Result<std::string> read_local_chunk(const fs::path& path, std::uint64_t offset,
                                     std::uint64_t length) {
    auto file = TRY(platform::open_read(path));
    std::string bytes(length, '\0');
    TRY(file.read_exact_at(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size()))));
    return bytes;
}

Result<void> check_free_space(const SyncRun& run, std::uint64_t required) {
    const std::uint64_t free = TRY(platform::free_space(run.config.install_dir));
    return check_disk_space(required, free);
}

// Records the target before the first file is staged; an existing
// pending.json is the target already and stays untouched.
Result<void> record_pending(const SyncRun& run) {
    if (run.pending_exists()) return {};
    const std::string text = write_manifest(run.target, JsonStyle::Compact);
    // The temporary file is opened for writing: a link planted in its place
    // must not carry the write outside the state folder.
    const fs::path tmp = TRY(safe_install_join(run.state, "pending.tmp"));
    TRY(platform::write_file_durably(run.pending, tmp, as_bytes(text)));
    return {};
}

// Every chunk the update needs, from the cache, from an installed file of the
// previous release, or else into the download set.
Result<void> source_chunks(SyncRun& run, Work& work) {
    TRY(platform::create_dirs(work.chunk_dir));
    std::unordered_set<std::string_view> present;  // verified or written during this run
    for (const FileEntry* file : run.update) {
        if (work.plan.staged.contains(file->path)) {
            const fs::path staged = TRY(run.joiner.join(work.staging_dir, file->path));
            const FileCheck check =
                TRY(verify_existing_file(run.cache, staged, *file, true, cancel_only(run)));
            if (!check.matches)
                return std::unexpected(other_error("staged file changed; retry update"));
            continue;
        }
        for (const ChunkEntry& chunk : file->chunks) {
            if (run.cancelled()) return std::unexpected(PatchError::cancelled());
            if (present.contains(chunk.sha256) || work.downloads.contains(chunk.sha256)) continue;
            const fs::path cached = TRY(run.joiner.join(work.chunk_dir, chunk.sha256));
            if (file_matches(cached, chunk.sha256, chunk.size)) {
                present.insert(chunk.sha256);
                continue;
            }
            if (auto local = run.local_chunks.find(chunk.sha256); local != run.local_chunks.end()) {
                auto bytes = read_local_chunk(local->second.file, local->second.offset, chunk.size);
                if (bytes && sha256_hex(*bytes) == chunk.sha256) {
                    auto out = TRY(platform::open_write(cached));
                    TRY(out.write_all(as_bytes(*bytes)));
                    TRY(out.close());
                    present.insert(chunk.sha256);
                    continue;
                }
            }
            work.downloads.emplace(chunk.sha256, chunk.size);
        }
    }
    return {};
}

Result<void> prepare(SyncRun& run, Work& work) {
    run.report("preparing-update", std::nullopt, 0, run.update.size(), 0, 0);
    if (run.cancelled()) return std::unexpected(PatchError::cancelled());

    std::unordered_set<std::string> keep;
    for (const FileEntry* file : run.update) {
        for (const ChunkEntry& chunk : file->chunks) keep.insert(chunk.sha256);
    }
    if (auto pruned = prune_chunk_cache(run.config, keep, &run.joiner); !pruned) {
        write_warning(fmt::format("Could not clean unused chunks before updating: {}",
                                  pruned.error().display()));
    }
    work.plan = TRY(plan_staging(run.update, work.chunk_dir, work.staging_dir, &run.joiner));
    TRY(check_free_space(run, work.plan.required_bytes));
    TRY(record_pending(run));
    return source_chunks(run, work);
}

Result<void> download(SyncRun& run, Work& work) {
    for (const auto& [hash, size] : work.downloads) work.download_total += size;
    std::atomic<std::uint64_t> fetched{0};
    run.report("downloading", std::nullopt, 0, run.update.size(), 0, work.download_total);
    const ChunkProgress progress{
        .sink = run.sink, .files_total = run.update.size(), .bytes_total = work.download_total};
    TRY(download_chunks(work.downloads, work.chunk_dir, run.config.patch_url, run.cancel, fetched,
                        progress));
    work.bytes_downloaded = fetched.load();
    return {};
}

// Moves each staged file into place, the previous copy going to backup.
// Nothing is ever restored from backup; a resumed run finds swapped files
// matching and the others still staged.
Result<void> swap_in(SyncRun& run, Work& work) {
    for (const FileEntry* file : run.update) {
        const fs::path target = TRY(run.joiner.join(run.config.install_dir, file->path));
        const fs::path backup = TRY(run.joiner.join(work.backup_dir, file->path));
        TRY(platform::create_dirs(target.parent_path()));
        auto existing = TRY(platform::follow_info(target));
        if (existing.type != platform::EntryType::Missing) {
            TRY(platform::create_dirs(backup.parent_path()));
            auto old_backup = TRY(platform::follow_info(backup));
            if (old_backup.type != platform::EntryType::Missing) TRY(platform::remove_file(backup));
            TRY(platform::rename_replace(target, backup));
        }
        TRY(platform::rename_replace(work.staging_dir / platform::utf8_path(file->path), target));
        refresh_cache_entry(run.cache, target, file->path);
    }
    return {};
}

Result<void> write_local_manifest(const SyncRun& run) {
    const LocalManifest local = local_manifest_from(run.target, run.config.install_dir);
    TRY(platform::create_dirs(run.state));
    const std::string text = TRY(serialize_local_manifest(local));
    const fs::path path = local_manifest_path(run.config);
    // Opened for writing, like pending.tmp: joined safely.
    const fs::path tmp = TRY(safe_install_join(run.state, "local-manifest.tmp"));
    TRY(platform::write_file_durably(path, tmp, as_bytes(text)));
    return {};
}

Result<void> finalize(SyncRun& run, Work& work) {
    run.report("finalizing", std::nullopt, 0, 0, 0, 0);
    // Stale files go first: a new release may put a folder where the previous
    // one had a file, and the swap can only create that folder once the file
    // is gone. Either order leaves a state the next run resumes from.
    work.files_removed = TRY(remove_stale_files(run));
    TRY(swap_in(run, work));
    TRY(write_local_manifest(run));
    if (auto saved = save_verification_cache(run.cache, run.config.install_dir, run.target.files);
        !saved) {
        write_warning(fmt::format("Could not save verification cache; next scan may hash files: {}",
                                  saved.error().display()));
    }
    TRY(platform::remove_file(run.pending));

    std::vector<std::string> paths;
    if (run.old_local) {
        for (const FileEntry& file : run.old_local->files) paths.push_back(file.path);
    }
    for (const FileEntry& file : run.target.files) paths.push_back(file.path);
    cleanup_after_sync(run.config, paths, &run.joiner);
    return {};
}

}  // namespace

BeforeRead cancel_only(const SyncRun& run) {
    return [&run](const FileEntry&, std::uint64_t) -> Result<void> {
        if (run.cancelled()) return std::unexpected(PatchError::cancelled());
        return {};
    };
}

Result<SyncSummary> stage_and_install(SyncRun& run) {
    Work work;
    work.chunk_dir = run.state / "chunks";
    work.staging_dir = run.state / "files";
    work.backup_dir = run.state / "backup";

    TRY(prepare(run, work));
    TRY(download(run, work));
    TRY(rebuild_staged_files(run, work.chunk_dir, work.staging_dir, work.plan.staged));
    TRY(finalize(run, work));

    const std::uint64_t updated = run.update.size();
    run.report("complete", std::nullopt, updated, updated, work.bytes_downloaded,
               work.download_total);
    return SyncSummary{.version = run.target.version,
                       .files_downloaded = updated,
                       .files_removed = work.files_removed,
                       .bytes_downloaded = work.bytes_downloaded,
                       .already_up_to_date = updated == 0 && work.files_removed == 0,
                       .files_cached = run.files_cached,
                       .files_hashed = run.files_hashed};
}

}  // namespace tirnel::patcher::detail
