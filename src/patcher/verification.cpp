/*
 * Decides whether an installed file matches its manifest entry, hashing it again unless a
 * remembered fingerprint settles the question. A run loads the cache from the state folder, where
 * an unusable document gives an empty cache rather than an error, lets verify_existing_file and
 * refresh_cache_entry change it in memory, and writes it back with save_verification_cache.
 * Entries are keyed by the manifest path exactly as written. No lock is taken here, so threads
 * that share one cache must take turns.
 */
#include "patcher/verification.hpp"

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "patcher/json_writer.hpp"
#include "patcher/paths.hpp"
#include "patcher/text.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

std::optional<Fingerprint> fingerprint_or_none(platform::File& file) {
    auto fp = file_fingerprint(file);
    if (!fp) return std::nullopt;
    return *fp;
}

// --- JSON form -------------------------------------------------------------

JsonResult<void> read_identity(JsonReader& r, Fingerprint& fp) {
    TRY(r.begin_array("a tuple of size 2"));
    std::uint64_t* const parts[] = {&fp.volume, &fp.file_index};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!TRY(r.has_next())) {
            // i counts the numbers already read, so [7] reports "invalid length 1".
            return std::unexpected(r.error_here("invalid length " + std::to_string(i) +
                                                ", expected a tuple of size 2"));
        }
        *parts[i] = TRY(r.read_u64());
    }
    if (TRY(r.has_next())) return std::unexpected(r.error_at_peek("trailing characters"));
    return {};
}

JsonResult<Fingerprint> read_fingerprint(JsonReader& reader) {
    Fingerprint fp;
    const RecordField fields[] = {
        {"size", false,
         [&](JsonReader& r) -> JsonResult<void> {
             fp.size = TRY(r.read_u64());
             return {};
         }},
        {"modified", false,
         [&](JsonReader& r) -> JsonResult<void> {
             fp.modified = TRY(r.read_u128());
             return {};
         }},
        {"identity", false, [&](JsonReader& r) { return read_identity(r, fp); }},
        {"changed", false,
         [&](JsonReader& r) -> JsonResult<void> {
             fp.changed = TRY(r.read_u128());
             return {};
         }},
    };
    TRY(read_record(reader, "struct Fingerprint", fields));
    return fp;
}

JsonResult<VerifiedFile> read_verified_file(JsonReader& reader) {
    VerifiedFile entry;
    const RecordField fields[] = {
        {"sha256", false,
         [&](JsonReader& r) -> JsonResult<void> {
             entry.sha256 = TRY(r.read_string());
             return {};
         }},
        {"fingerprint", false,
         [&](JsonReader& r) -> JsonResult<void> {
             entry.fingerprint = TRY(read_fingerprint(r));
             return {};
         }},
    };
    TRY(read_record(reader, "struct VerifiedFile", fields));
    return entry;
}

// An object of path -> entry; a path named twice keeps its later entry.
JsonResult<void> read_files(JsonReader& r, std::unordered_map<std::string, VerifiedFile>& files) {
    TRY(r.begin_object());
    for (;;) {
        auto key = TRY(r.next_key());
        if (!key) return {};
        // std::move alone moves nothing: the key is taken after the entry was read. A bad entry
        // ends the loop with the earlier ones left in files, and parse_verification_cache then
        // drops the cache as a whole.
        files.insert_or_assign(std::move(*key), TRY(read_verified_file(r)));
    }
}

// Must mirror read_fingerprint, the order volume then file_index included: swapped, both numbers
// would still load but no longer equal a fresh fingerprint, and files would be hashed again.
void write_fingerprint(JsonWriter& w, const Fingerprint& fp) {
    w.begin_object();
    w.key("size");
    w.u64(fp.size);
    w.key("modified");
    w.u128(fp.modified);
    w.key("identity");
    w.begin_array();
    w.u64(fp.volume);
    w.u64(fp.file_index);
    w.end_array();
    w.key("changed");
    w.u128(fp.changed);
    w.end_object();
}

// --- path equality -----------------------------------------------------------

// The components that count: no empty ones (repeated or trailing separators),
// no "." except as the first component of a relative path.
std::vector<fs::path::string_type> significant_components(const fs::path& path) {
    std::vector<fs::path::string_type> parts;
    const bool relative = !path.has_root_directory();
    bool first = true;
    for (const fs::path& part : path.relative_path()) {
        const auto& text = part.native();
        // "a//b/" and "a/./b" both give a, b. "./a" keeps its dot while "/./a" loses it. ".."
        // counts as an ordinary component and is not resolved.
        const bool keep = !text.empty() && !(part == "." && !(relative && first));
        if (keep) parts.push_back(text);
        first = false;
    }
    return parts;
}

}  // namespace

bool same_install_path(const fs::path& a, const fs::path& b) {
    try {
        return ascii_lower(platform::path_utf8(a.root_name())) ==
                   ascii_lower(platform::path_utf8(b.root_name())) &&
               a.has_root_directory() == b.has_root_directory() &&
               significant_components(a) == significant_components(b);
    } catch (const std::exception&) {
        return false;
    }
}

JsonResult<VerificationCache> parse_verification_cache(std::string_view json) {
    try {
        JsonReader reader(json);
        VerificationCache cache;
        const RecordField fields[] = {
            {"schema", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 cache.schema = TRY(r.read_u32());
                 return {};
             }},
            {"install_dir", false,
             [&](JsonReader& r) -> JsonResult<void> {
                 const std::string text = TRY(r.read_string());
                 // Going through char8_t makes the path read the bytes as UTF-8; plain char would
                 // use the native narrow encoding, which on Windows is often another one.
                 cache.install_dir = fs::path(std::u8string_view(
                     reinterpret_cast<const char8_t*>(text.data()), text.size()));
                 return {};
             }},
            {"files", false, [&](JsonReader& r) { return read_files(r, cache.files); }},
        };
        TRY(read_record(reader, "struct VerificationCache", fields));
        TRY(reader.finish());
        return cache;
    } catch (const std::exception&) {
        return std::unexpected(JsonError{"out of memory while reading the document", 0, 0});
    }
}

JsonResult<std::string> serialize_verification_cache(const VerificationCache& cache) {
    const std::string install_dir = TRY(path_text(cache.install_dir));
    JsonWriter w(JsonStyle::Compact);
    w.begin_object();
    w.key("schema");
    w.u64(cache.schema);
    w.key("install_dir");
    w.string(install_dir);
    w.key("files");
    w.begin_object();
    for (const auto& [path, entry] : cache.files) {
        w.key(path);
        w.begin_object();
        w.key("sha256");
        w.string(entry.sha256);
        w.key("fingerprint");
        write_fingerprint(w, entry.fingerprint);
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

// schema keeps its default, which has to be 1 or a saved copy would be refused by the next load.
VerificationCache empty_verification_cache(const fs::path& install_dir) {
    VerificationCache cache;
    cache.install_dir = install_dir;
    return cache;
}

// Has no failure to report: a document that is missing, unparsable, of another schema or for
// another folder gives an empty cache, and the cost is that files are hashed again.
VerificationCache load_verification_cache(const fs::path& install_dir) {
    try {
        auto path = safe_install_join(state_dir(install_dir), k_verification_cache_file);
        if (!path) return empty_verification_cache(install_dir);
        auto text = platform::read_file(*path);
        if (!text) return empty_verification_cache(install_dir);
        auto cache = parse_verification_cache(*text);
        if (!cache || cache->schema != 1 || !same_install_path(cache->install_dir, install_dir)) {
            return empty_verification_cache(install_dir);
        }
        // One malformed hash discards the cache as a whole, not just its entry.
        for (const auto& [key, entry] : cache->files) {
            if (!is_lower_hex_sha256(entry.sha256)) return empty_verification_cache(install_dir);
        }
        return std::move(*cache);
    } catch (const std::exception&) {
        return empty_verification_cache(install_dir);
    }
}

VerificationCache load_verification_cache(const LauncherConfig& config) {
    return load_verification_cache(config.install_dir);
}

Result<void> save_verification_cache(VerificationCache& cache, const fs::path& install_dir,
                                     std::span<const FileEntry> files) {
    std::unordered_set<std::string_view> kept;
    kept.reserve(files.size());
    for (const FileEntry& file : files) kept.insert(file.path);
    // Paths outside files are dropped from the caller's cache too, and stay dropped if the write
    // below fails.
    std::erase_if(cache.files, [&](const auto& item) { return !kept.contains(item.first); });

    const fs::path state = state_dir(install_dir);
    const fs::path target = TRY(safe_install_join(state, k_verification_cache_file));
    const fs::path tmp = TRY(safe_install_join(state, k_verification_cache_tmp));
    const std::string text = TRY(serialize_verification_cache(cache));
    TRY(platform::write_file_durably(target, tmp, std::as_bytes(std::span(text))));
    return {};
}

Result<void> save_verification_cache(VerificationCache& cache, const LauncherConfig& config,
                                     std::span<const FileEntry> files) {
    return save_verification_cache(cache, config.install_dir, files);
}

// A file that is absent, of the wrong type or size, or unreadable is an ordinary result, not an
// error. Errors come from before_read, through which a run can be stopped, and from a file that
// changes while it is hashed.
Result<FileCheck> verify_existing_file(VerificationCache& cache, const fs::path& path,
                                       const FileEntry& file, bool must_hash,
                                       const BeforeRead& before_read) {
    auto opened = platform::open_read(path);
    if (!opened) {
        cache.files.erase(file.path);
        return FileCheck{};
    }
    // Fingerprints, size and content are all taken from this one handle, so they describe the same
    // file even if the path is replaced meanwhile.
    platform::File& handle = *opened;
    const std::optional<Fingerprint> before = fingerprint_or_none(handle);

    const auto entry = cache.files.find(file.path);
    if (entry != cache.files.end()) {
        // A hit needs no read and can also say no: if the entry holds an older release's hash and
        // the manifest asks for a new one, matches is false, cached is true and the entry stays.
        if (!must_hash && before && *before == entry->second.fingerprint) {
            return FileCheck{
                .matches = before->size == file.size && entry->second.sha256 == file.sha256,
                .cached = true};
        }
        // From here the old entry is gone whatever happens next: a cancelled or failed read leaves
        // none behind, and a full match below is what puts one back.
        cache.files.erase(entry);
    }

    const auto info = handle.info();
    // Folders, and what Windows has no counterpart of at a file's place (a
    // FIFO, a device), are not the file.
    if (!info || info->type != platform::EntryType::File || info->size != file.size) {
        return FileCheck{};
    }

    // Only the bytes that each read fills are hashed, so the buffer needs no
    // zero fill.
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(k_hash_buffer_size);
    const std::span<std::byte> space(buffer.get(), k_hash_buffer_size);
    Sha256Hasher hasher;
    std::uint64_t hashed = 0;
    for (;;) {
        // Runs before the read that finds the end as well: a file read in three full buffers gives
        // four calls, with hashed at 0, 1, 2 and 3 buffers.
        TRY(before_read(file, hashed));
        const auto n = handle.read(space);
        if (!n) return FileCheck{};
        if (*n == 0) break;
        hasher.update(space.first(*n));
        hashed += *n;
    }

    const std::optional<Fingerprint> after = fingerprint_or_none(handle);
    // Two missing fingerprints compare equal and pass, though the result is then not cached; one
    // missing counts as a change. Without this check the digest could mix bytes from two states of
    // the file.
    if (before != after) {
        return std::unexpected(other_error("file changed during verification; retry update"));
    }
    const std::string digest = hasher.finish_hex();
    const bool matches = hashed == file.size && digest == file.sha256;
    if (matches && after) cache.files.insert_or_assign(file.path, VerifiedFile{digest, *after});
    return FileCheck{.matches = matches, .cached = false};
}

// Keeps the entry of a file for which changed alone has moved on: the new fingerprint is stored
// and the hash carried over without reading the content. A file that cannot be opened, or that
// differs in size, modified, volume or file_index, loses its entry.
void refresh_cache_entry(VerificationCache& cache, const fs::path& path,
                         std::string_view manifest_path) {
    const auto entry = cache.files.find(std::string(manifest_path));
    std::optional<Fingerprint> now;
    if (auto opened = platform::open_read(path)) now = fingerprint_or_none(*opened);
    if (entry == cache.files.end()) return;
    const Fingerprint& known = entry->second.fingerprint;
    if (now && now->size == known.size && now->modified == known.modified &&
        now->volume == known.volume && now->file_index == known.file_index) {
        entry->second.fingerprint = *now;
        return;
    }
    cache.files.erase(entry);
}

}  // namespace tirnel::patcher
