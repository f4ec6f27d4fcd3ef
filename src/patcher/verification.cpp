#include "patcher/verification.hpp"

#include <memory>
#include <optional>

#include "patcher/config.hpp"
#include "patcher/hashing.hpp"
#include "patcher/json_writer.hpp"
#include "patcher/paths.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

JsonResult<void> read_identity(JsonReader& r, Fingerprint& fp) {
    TRY(r.begin_array("a tuple of size 2"));
    std::uint64_t* slots[] = {&fp.volume, &fp.file_index};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!TRY(r.has_next())) {
            return std::unexpected(r.error_here("invalid length " + std::to_string(i) + ", expected a tuple of size 2"));
        }
        *slots[i] = TRY(r.read_u64());
    }
    if (TRY(r.has_next())) return std::unexpected(r.error_here("trailing characters"));
    return {};
}

JsonResult<Fingerprint> read_fingerprint(JsonReader& reader) {
    Fingerprint fp;
    const RecordField fields[] = {
        {"size", false, [&](JsonReader& r) -> JsonResult<void> {
             fp.size = TRY(r.read_u64());
             return {};
         }},
        {"modified", false, [&](JsonReader& r) -> JsonResult<void> {
             fp.modified = TRY(r.read_u128());
             return {};
         }},
        {"identity", false, [&](JsonReader& r) { return read_identity(r, fp); }},
        {"changed", false, [&](JsonReader& r) -> JsonResult<void> {
             fp.changed = TRY(r.read_u128());
             return {};
         }},
    };
    TRY(read_record(reader, "struct Fingerprint", fields));
    return fp;
}

JsonResult<VerifiedFile> read_verified_file(JsonReader& reader) {
    VerifiedFile file;
    const RecordField fields[] = {
        {"sha256", false, [&](JsonReader& r) -> JsonResult<void> {
             file.sha256 = TRY(r.read_string());
             return {};
         }},
        {"fingerprint", false, [&](JsonReader& r) -> JsonResult<void> {
             file.fingerprint = TRY(read_fingerprint(r));
             return {};
         }},
    };
    TRY(read_record(reader, "struct VerifiedFile", fields));
    return file;
}

// A map: a path that occurs twice keeps the later entry.
JsonResult<void> read_files(JsonReader& r, std::unordered_map<std::string, VerifiedFile>& out) {
    TRY(r.begin_object());
    for (;;) {
        auto key = TRY(r.next_key());
        if (!key) return {};
        out.insert_or_assign(std::move(*key), TRY(read_verified_file(r)));
    }
}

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

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

struct PathParts {
    std::optional<char> drive;  // upper case
    bool rooted = false;
    std::vector<std::string_view> components;
};

PathParts parts_of(std::string_view text) {
    PathParts parts;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        parts.drive = static_cast<char>(text[0] & ~0x20);
        text.remove_prefix(2);
    }
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    parts.rooted = !text.empty() && is_sep(text.front());
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_sep(text[i])) {
            const std::string_view piece = text.substr(start, i - start);
            const bool leading_dot = piece == "." && parts.components.empty() && !parts.rooted && !parts.drive;
            if (!piece.empty() && (piece != "." || leading_dot)) parts.components.push_back(piece);
            start = i + 1;
        }
    }
    return parts;
}

VerificationCache empty_cache(const fs::path& install_dir) {
    VerificationCache cache;
    cache.install_dir = install_dir;
    return cache;
}

std::optional<Fingerprint> fingerprint_of(platform::File& file) {
    auto fp = platform::file_fingerprint(file);
    if (!fp) return std::nullopt;
    return *fp;
}

}  // namespace

JsonResult<VerificationCache> parse_verification_cache(std::string_view json) {
    try {
        JsonReader reader(json);
        VerificationCache cache;
        const RecordField fields[] = {
            {"schema", false, [&](JsonReader& r) -> JsonResult<void> {
                 cache.schema = TRY(r.read_u32());
                 return {};
             }},
            {"install_dir", false, [&](JsonReader& r) -> JsonResult<void> {
                 const std::string text = TRY(r.read_string());
                 cache.install_dir =
                     fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
                 return {};
             }},
            {"files", false, [&](JsonReader& r) { return read_files(r, cache.files); }},
        };
        TRY(read_record(reader, "struct VerificationCache", fields));
        TRY(reader.finish());
        return cache;
    } catch (const std::bad_alloc&) {
        return std::unexpected(JsonError{"out of memory while reading the document", 0, 0});
    }
}

JsonResult<std::string> write_verification_cache(const VerificationCache& cache) {
    const std::string dir = TRY(path_text(cache.install_dir));
    JsonWriter w(JsonStyle::Compact);
    w.begin_object();
    w.key("schema");
    w.u64(cache.schema);
    w.key("install_dir");
    w.string(dir);
    w.key("files");
    w.begin_object();
    for (const auto& [path, file] : cache.files) {
        w.key(path);
        w.begin_object();
        w.key("sha256");
        w.string(file.sha256);
        w.key("fingerprint");
        write_fingerprint(w, file.fingerprint);
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

bool same_install_path(const fs::path& a, const fs::path& b) {
    const PathParts pa = parts_of(a.native()), pb = parts_of(b.native());
    return pa.drive == pb.drive && pa.rooted == pb.rooted && pa.components == pb.components;
}

VerificationCache load_verification_cache(const fs::path& install_dir) {
    auto path = safe_install_join(state_dir(install_dir), "verified-files.json");
    if (!path) return empty_cache(install_dir);
    auto bytes = platform::read_file(*path);
    if (!bytes) return empty_cache(install_dir);
    auto cache = parse_verification_cache(*bytes);
    if (!cache || cache->schema != 1 || !same_install_path(cache->install_dir, install_dir)) {
        return empty_cache(install_dir);
    }
    for (const auto& [key, file] : cache->files) {
        if (!is_lower_hex_digest(file.sha256)) return empty_cache(install_dir);
    }
    return std::move(*cache);
}

Result<void> save_verification_cache(VerificationCache& cache, const fs::path& install_dir,
                                     const std::vector<FileEntry>& files) {
    std::unordered_map<std::string_view, bool> keep;
    keep.reserve(files.size());
    for (const FileEntry& f : files) keep.emplace(f.path, true);
    std::erase_if(cache.files, [&](const auto& item) { return !keep.contains(item.first); });

    const fs::path state = state_dir(install_dir);
    const fs::path target = TRY(safe_install_join(state, "verified-files.json"));
    const fs::path tmp = TRY(safe_install_join(state, "verified-files.tmp"));
    auto out = TRY(platform::open_write(tmp));
    const std::string text = TRY(write_verification_cache(cache));
    TRY(out.write_all(std::as_bytes(std::span(text.data(), text.size()))));
    TRY(out.flush_to_disk());
    TRY(out.close());
    TRY(platform::rename_replace(tmp, target));
    return {};
}

Result<FileCheck> verify_existing_file(VerificationCache& cache, const fs::path& path, const FileEntry& entry,
                                       bool must_hash, const BeforeRead& before_read) {
    auto opened = platform::open_read(path);
    if (!opened) {
        cache.files.erase(entry.path);
        return FileCheck{};
    }
    platform::File& file = *opened;
    const std::optional<Fingerprint> first = fingerprint_of(file);

    if (!must_hash && first) {
        if (auto hit = cache.files.find(entry.path); hit != cache.files.end() && hit->second.fingerprint == *first) {
            return FileCheck{.matches = first->size == entry.size && hit->second.sha256 == entry.sha256,
                             .cached = true};
        }
    }
    cache.files.erase(entry.path);

    auto info = file.info();
    if (!info || info->type != platform::EntryType::File || info->size != entry.size) return FileCheck{};

    auto buffer = std::make_unique_for_overwrite<std::byte[]>(k_hash_buffer_size);
    std::fill_n(buffer.get(), k_hash_buffer_size, std::byte{0});
    Sha256 sha;
    std::uint64_t hashed = 0;
    for (;;) {
        TRY(before_read(entry, hashed));
        auto n = file.read(std::span(buffer.get(), k_hash_buffer_size));
        if (!n) return FileCheck{};
        if (*n == 0) break;
        sha.update(std::span(buffer.get(), *n));
        hashed += *n;
    }

    const std::optional<Fingerprint> second = fingerprint_of(file);
    if (first.has_value() != second.has_value() || (first && *first != *second)) {
        return std::unexpected(other_error("file changed during verification; retry update"));
    }
    const std::string digest = sha.finish_hex();
    const bool matches = hashed == entry.size && digest == entry.sha256;
    if (matches && second) cache.files.insert_or_assign(entry.path, VerifiedFile{digest, *second});
    return FileCheck{.matches = matches, .cached = false};
}

void refresh_cache_entry(VerificationCache& cache, const fs::path& path, std::string_view manifest_path) {
    const std::string key(manifest_path);
    auto opened = platform::open_read(path);
    if (!opened) {
        cache.files.erase(key);
        return;
    }
    const std::optional<Fingerprint> fp = fingerprint_of(*opened);
    (void)opened->close();
    auto entry = cache.files.find(key);
    if (entry != cache.files.end() && fp) {
        const Fingerprint& old = entry->second.fingerprint;
        if (old.size == fp->size && old.modified == fp->modified && old.volume == fp->volume &&
            old.file_index == fp->file_index) {
            entry->second.fingerprint = *fp;
            return;
        }
    }
    cache.files.erase(key);
}

}  // namespace tirnel::patcher
