/*
 * Works out what an update still has to fetch and store, and clears its work folders afterwards.
 * Planning checks staged files first and then the chunks of those that failed, deleting bad copies
 * and adding up sizes for the disk space check. Planning and pruning return their errors, while
 * removal and the final clean-up only write warnings, so leftovers cannot fail a finished sync.
 * Paths taken from the manifest or built from chunk names go through the join before the disk is
 * touched.
 */
#include "patcher/staging.hpp"

#include <cstdio>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "patcher/hashing.hpp"
#include "patcher/paths.hpp"
#include "patcher/text.hpp"
#include "patcher/warning.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

// Comparing with the room left avoids the wrap that adding first would cause: at UINT64_MAX - 10,
// a size of 10 fits and 11 fails. The estimate is unchanged on failure.
Result<void> add_estimate(std::uint64_t& estimate, std::uint64_t size) {
    if (size > UINT64_MAX - estimate) return std::unexpected(other_error("disk estimate overflow"));
    estimate += size;
    return {};
}

// Deletes whatever file stands at path (following links); absent is fine.
Result<void> delete_stale(const fs::path& path) {
    auto info = platform::follow_info(path);
    if (!info || info->type == platform::EntryType::Missing) return {};
    TRY(platform::remove_file(path));
    return {};
}

void report_removal_failure(std::string_view relative, const PatchError& error) {
    write_warning(fmt::format("Could not remove staging file {}: {}", relative, error.display()));
}

}  // namespace

bool is_chunk_name(std::string_view name) {
    return is_lower_hex_sha256(name);
}

Result<StagingPlan> plan_staging(std::span<const FileEntry* const> files, const fs::path& chunk_dir,
                                 const fs::path& staging_dir, SafeJoiner* joiner) {
    StagingPlan plan;
    // Ordered by hash so the examination order does not depend on hashing seeds.
    std::map<std::string_view, std::uint64_t> chunks;
    // A complete staged copy costs nothing, and its chunks are not examined. Any other file counts
    // in full next to its missing chunks, as both are on disk together: a 100-byte file with
    // missing chunks of 60 and 40 adds 200 bytes, or 140 when the 60 is cached.
    for (const FileEntry* file : files) {
        const fs::path staged = TRY(join_with(joiner, staging_dir, file->path));
        if (file_matches(staged, file->sha256, file->size)) {
            plan.staged.insert(file->path);
            continue;
        }
        TRY(delete_stale(staged));
        TRY(add_estimate(plan.required_bytes, file->size));
        // A chunk shared by several files is kept once, so it is counted once. The keys are views
        // into the file entries, which must stay in place until the second loop ends.
        for (const ChunkEntry& chunk : file->chunks) chunks.emplace(chunk.sha256, chunk.size);
    }
    for (const auto& [hash, size] : chunks) {
        const fs::path cached = TRY(join_with(joiner, chunk_dir, hash));
        if (file_matches(cached, hash, size)) continue;
        TRY(delete_stale(cached));
        TRY(add_estimate(plan.required_bytes, size));
    }
    return plan;
}

Result<void> check_disk_space(std::uint64_t required, std::uint64_t free) {
    if (required <= free) return {};
    constexpr std::uint64_t gib = 1ull << 30;
    // Rounds up without adding to required first, which could overflow near the top of the range:
    // 3 GiB gives 3, one byte more gives 4.
    const std::uint64_t whole = required / gib + (required % gib != 0 ? 1 : 0);
    return std::unexpected(other_error(fmt::format(
        "Not enough disk space: allow {} GiB for chunk cache and staged files", whole)));
}

Result<void> prune_chunk_cache(const LauncherConfig& config,
                               const std::unordered_set<std::string>& keep, SafeJoiner* joiner) {
    const fs::path chunk_dir = TRY(join_with(joiner, state_dir(config.install_dir), "chunks"));
    auto entries = platform::list_dir(chunk_dir);
    if (!entries) {
        if (entries.error().kind() == platform::IoErrorKind::NotFound) return {};
        return std::unexpected(std::move(entries).error());
    }
    for (const auto& entry : *entries) {
        if (!entry.name_is_unicode) continue;
        // Files with other names are left alone, so only entries shaped like a chunk hash can be
        // deleted.
        if (is_chunk_name(entry.name) && !keep.contains(entry.name))
            remove_staging_file(chunk_dir, entry.name, joiner);
    }
    return {};
}

void remove_staging_file(const fs::path& root, std::string_view relative, SafeJoiner* joiner) {
    auto path = join_with(joiner, root, relative);
    if (!path) return report_removal_failure(relative, path.error());
    // Looks at the entry itself rather than a link's target. Anything but a plain file ends the
    // call, with its folders left as they are.
    auto info = platform::symlink_info(*path);
    if (!info) return report_removal_failure(relative, info.error());
    if (info->type != platform::EntryType::Missing) {
        if (info->type != platform::EntryType::File) return;
        if (auto removed = platform::remove_file(*path); !removed) {
            return report_removal_failure(relative, removed.error());
        }
    }

    // Folders left empty go too, up to but not including root, also when the
    // file itself is already gone: a staged copy moved into place leaves its
    // folders behind. A folder that is gone already does not end the walk: a
    // clean-up cut short may have removed it and not yet its parent. The
    // relative path passed the path rules, so "/" is its only separator.
    for (fs::path dir = platform::utf8_path(relative).parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        // For "data/maps/a.pak" this tries "data/maps", then "data", and ends when the parent is
        // empty, before reaching root. A folder that still holds something stops the walk, since
        // its parents cannot be empty either.
        auto removed = platform::remove_empty_dir(root / dir);
        if (!removed && !platform::is_absence(removed.error())) break;
    }
}

void cleanup_after_sync(const LauncherConfig& config, std::span<const std::string> paths,
                        SafeJoiner* joiner) {
    // The empty keep set makes every chunk file a candidate. A failure here is only a warning, and
    // the staged and backup copies are still cleared.
    if (auto pruned = prune_chunk_cache(config, {}, joiner); !pruned) {
        write_warning(fmt::format("Could not clean chunk cache: {}", pruned.error().display()));
    }
    const fs::path state = state_dir(config.install_dir);
    std::vector<fs::path> kept;
    // Folders that are absent or cannot be joined are dropped here, which spares a lookup for
    // every path and lets the loop below stop at once when neither is left.
    for (const char* name : {"files", "backup"}) {
        auto folder = join_with(joiner, state, name);
        if (!folder) continue;
        auto info = platform::follow_info(*folder);
        if (info && info->type == platform::EntryType::Directory) kept.push_back(*folder);
    }
    std::unordered_set<std::string_view> seen;
    for (const std::string& path : paths) {
        if (kept.empty()) break;
        if (!seen.insert(path).second) continue;
        for (const fs::path& folder : kept) remove_staging_file(folder, path, joiner);
    }
    // The result is ignored because a folder that still holds something is meant to stay.
    for (const fs::path& folder : kept) (void)platform::remove_empty_dir(folder);
}

}  // namespace tirnel::patcher
