#pragma once
// The verification cache: per manifest path, the SHA-256 last computed for the
// installed file and the file's fingerprint at that moment, so that an
// unchanged file is not read again. Lives in .tirnel-update/verified-files.json;
// an optimisation only: a missing, foreign or faulty file is an empty cache.
// Owned by one sync run; nothing here locks (the install lock is held).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "patcher/error.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/manifest.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

using platform::Fingerprint;

struct VerifiedFile {
    std::string sha256;
    Fingerprint fingerprint;
    bool operator==(const VerifiedFile&) const = default;
};

struct VerificationCache {
    std::uint32_t schema = 1;
    std::filesystem::path install_dir;
    std::unordered_map<std::string, VerifiedFile> files;  // keys: manifest paths, compared exactly
    bool operator==(const VerificationCache&) const = default;
};

struct FileCheck {
    bool matches = false;  // present with the entry's size and SHA-256
    bool cached = false;   // the verdict came from the cache, without reading content
};

// Called before every read while a file is hashed (also the last read that
// finds the end) with the bytes hashed so far; an error ends the check.
using BeforeRead = std::function<Result<void>(const FileEntry& file, std::uint64_t hashed_so_far)>;

// The cache file's JSON (compact); path text fails on a non-Unicode folder.
JsonResult<VerificationCache> parse_verification_cache(std::string_view json);
JsonResult<std::string> write_verification_cache(const VerificationCache& cache);

// Path equality of the cache: components compared, "/" and "\" both separate,
// repeated and trailing separators ignored, "." ignored unless it begins a
// relative path, a drive letter compared regardless of case.
bool same_install_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Never fails: any problem gives the empty cache for install_dir.
VerificationCache load_verification_cache(const std::filesystem::path& install_dir);

// Drops entries whose key is not exactly a path of files (kept even when a
// later step fails), then writes verified-files.tmp, flushes it and renames it
// over verified-files.json. A failure after the temporary file was created
// leaves it behind.
Result<void> save_verification_cache(VerificationCache& cache, const std::filesystem::path& install_dir,
                                     const std::vector<FileEntry>& files);

// Judges the file at path (installed or staged) against entry. must_hash
// ignores the cache. An unopenable, non-regular or wrong-sized file, or a
// read error, is a mismatch; only the hook's error and a fingerprint that
// changed while hashing ("file changed during verification; retry update")
// are errors. Updates the cache entry of entry.path.
Result<FileCheck> verify_existing_file(VerificationCache& cache, const std::filesystem::path& path,
                                       const FileEntry& entry, bool must_hash, const BeforeRead& before_read);

// After a staged file was renamed onto path: keeps the entry of manifest_path
// (with the new fingerprint) when size, modified and identity are unchanged,
// else removes it. Never fails.
void refresh_cache_entry(VerificationCache& cache, const std::filesystem::path& path,
                         std::string_view manifest_path);

}  // namespace tirnel::patcher
