#pragma once
// The verification cache: per manifest path, the SHA-256 last computed for the
// installed file and the file's fingerprint at that moment. While the
// fingerprint is unchanged the file is taken as unchanged and not read again.
// It lives in "verified-files.json" in the install's state folder; it is an
// optimisation only, so a missing, foreign or faulty file is an empty cache.
//
// A cache belongs to the one sync run that loaded it and is never shared; the
// caller holds the install lock, so the file has one writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/hashing.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::patcher {

inline constexpr std::string_view k_verification_cache_file = "verified-files.json";
inline constexpr std::string_view k_verification_cache_tmp = "verified-files.tmp";

struct VerifiedFile {
    std::string sha256;       // 64 lower-case hex digits of the content
    Fingerprint fingerprint;  // taken right after that content was hashed
    bool operator==(const VerifiedFile&) const = default;
};

struct VerificationCache {
    std::uint32_t schema = 1;
    std::filesystem::path install_dir;
    // Key: the manifest path exactly as in the manifest (letter case kept).
    std::unordered_map<std::string, VerifiedFile> files;
    bool operator==(const VerificationCache&) const = default;
};

struct FileCheck {
    bool matches = false;  // present with the size and SHA-256 of its FileEntry
    bool cached = false;   // the verdict came from the cache, no content read
};

// Called before every read while a file is hashed, the final read that finds
// the end included (so at least once per hashed file), with the entry and the
// bytes hashed so far. An error ends the check with that error.
using BeforeRead = std::function<Result<void>(const FileEntry& file, std::uint64_t hashed)>;

// Schema 1, the given install folder, no entries.
VerificationCache empty_verification_cache(const std::filesystem::path& install_dir);

// The cache file of the install folder's state folder, when it can be read,
// parsed, has schema 1, was written for this install folder (same_install_path)
// and holds only well-formed hashes; otherwise the empty cache. Never fails.
VerificationCache load_verification_cache(const std::filesystem::path& install_dir);
VerificationCache load_verification_cache(const LauncherConfig& config);

// Drops every entry whose key is not exactly the path of one of files (this
// stays even when the write then fails), then writes the cache compact to
// "verified-files.tmp", flushes it and renames it over "verified-files.json",
// both reached through safe_install_join. Fails with that join's error, Json
// (an install folder that is not valid Unicode) or Io. The state folder must
// exist; a failed write leaves the old cache file whole.
Result<void> save_verification_cache(VerificationCache& cache,
                                     const std::filesystem::path& install_dir,
                                     std::span<const FileEntry> files);
Result<void> save_verification_cache(VerificationCache& cache, const LauncherConfig& config,
                                     std::span<const FileEntry> files);

// Whether the file at path (absolute, already checked by the caller) holds
// file's content. Unless must_hash, an entry whose fingerprint equals the
// file's answers without reading (cached true; the entry stays). Otherwise the
// entry is dropped and the file hashed 1 MiB at a time, before_read ahead of
// every read; a matching file gets a fresh entry. A file that cannot be
// opened, is not a regular file, has the wrong size or fails a read is a
// mismatch, not an error. Fails with before_read's error, or with Other "file
// changed during verification; retry update" when the fingerprints before and
// after hashing differ (or only one of them could be taken).
Result<FileCheck> verify_existing_file(VerificationCache& cache, const std::filesystem::path& path,
                                       const FileEntry& file, bool must_hash,
                                       const BeforeRead& before_read);

// After a file was renamed onto path: keeps the entry of manifest_path when
// the file's size, last-write time and identity are still the entry's (its
// creation time may have changed and is taken over), else drops it. Never
// fails; doubt drops the entry.
void refresh_cache_entry(VerificationCache& cache, const std::filesystem::path& path,
                         std::string_view manifest_path);

// The cache file's JSON form. Records are objects or arrays of their values
// in key order; files is an object whose later duplicate member wins;
// modified and changed are exact integers up to 128 bits.
JsonResult<VerificationCache> parse_verification_cache(std::string_view json);
// Compact. Fails only for an install folder that is not valid Unicode.
JsonResult<std::string> serialize_verification_cache(const VerificationCache& cache);

// Paths equal as parsed components: the root name (a drive letter ignoring
// case), the root, then every component byte for byte; repeated and trailing
// separators do not count, nor does a "." except at the start of a relative
// path.
bool same_install_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tirnel::patcher
