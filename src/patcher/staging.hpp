#pragma once
// The update's work space in the state folder: the chunk cache "chunks", the
// staged files "files" and the backups "backup". Planning and tidying it.
// Callers hold the install lock; nothing here locks.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/manifest.hpp"
#include "patcher/paths.hpp"

namespace tirnel::patcher {

// Every update starts from this reserve: 64 MiB.
inline constexpr std::uint64_t k_staging_reserve = 64ull * 1024 * 1024;

struct StagingPlan {
    std::uint64_t required_bytes = k_staging_reserve;
    std::unordered_set<std::string> staged;  // manifest paths whose staged copy is complete
};

// True for a chunk-cache file name: 64 characters of 0-9 and a-f.
bool is_chunk_name(std::string_view name);

// Disk space the rest of the update needs and the files already staged.
// Deletes staged copies and cached chunks that fail their size and hash.
// Fails on an unsafe path, a stale file that cannot be deleted (Io) or an
// estimate past 2^64 - 1 ("disk estimate overflow"). Joins through joiner
// when one is given (here and below), else with safe_install_join.
Result<StagingPlan> plan_staging(std::span<const FileEntry* const> files,
                                 const std::filesystem::path& chunk_dir,
                                 const std::filesystem::path& staging_dir,
                                 SafeJoiner* joiner = nullptr);

// Whether an update that needs required bytes fits in free bytes; equal
// values fit. Otherwise Other "Not enough disk space: allow {} GiB for chunk
// cache and staged files", the GiB rounded up to a whole number.
Result<void> check_disk_space(std::uint64_t required, std::uint64_t free);

// Deletes every chunk file of the install's cache whose name is not in keep.
// A missing cache is success; a listing failure is Io; a file that cannot be
// deleted is reported on stderr and pruning goes on.
Result<void> prune_chunk_cache(const LauncherConfig& config,
                               const std::unordered_set<std::string>& keep,
                               SafeJoiner* joiner = nullptr);

// Deletes root/relative when it is a plain file, then the empty folders on its
// way up to (not including) root, passing over folders already gone. Reports
// failures on stderr as
// "Could not remove staging file {}: {}"; never fails.
void remove_staging_file(const std::filesystem::path& root, std::string_view relative,
                         SafeJoiner* joiner = nullptr);

// Empties the chunk cache and removes the staged and backup copies of paths,
// then "files" and "backup" when they are left empty; a path named twice is
// handled once. Never fails.
void cleanup_after_sync(const LauncherConfig& config, std::span<const std::string> paths,
                        SafeJoiner* joiner = nullptr);

}  // namespace tirnel::patcher
