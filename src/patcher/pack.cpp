#include "patcher/pack.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "patcher/chunker.hpp"
#include "patcher/claimed_temps.hpp"
#include "patcher/flush_queue.hpp"
#include "patcher/hashing.hpp"
#include "patcher/name_clash.hpp"
#include "patcher/object_store.hpp"
#include "patcher/paths.hpp"
#include "patcher/text.hpp"
#include "patcher/validate.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

// Objects on their way to the disk at once: enough to keep the disk busy
// with many small ones, few enough to keep open files and the data written
// but not yet flushed bounded.
constexpr FlushQueue::Limits k_object_flushes{.files = 256, .bytes = std::uint64_t{64} << 20};

// True when inner equals outer or lies inside it, compared component by
// component: a sibling whose name merely begins with outer's name is outside.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (const fs::path& component : outer) {
        if (component.empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != component) return false;
        ++i;
    }
    return true;
}

// Debug symbols and the game's own Saved folder never ship.
bool left_out(std::string_view relative) {
    const std::string lower = ascii_lower(relative);
    if (lower.ends_with(".pdb")) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = lower.find('/', start);
        if (lower.substr(start, slash - start) == "saved") return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

// Each byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view raw) {
    if (is_valid_utf8(raw)) return std::string(raw);
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        const std::size_t len = c < 0x80             ? 1
                                : (c & 0xe0) == 0xc0 ? 2
                                : (c & 0xf0) == 0xe0 ? 3
                                : (c & 0xf8) == 0xf0 ? 4
                                                     : 0;
        if (len != 0 && i + len <= raw.size() && is_valid_utf8(raw.substr(i, len))) {
            out.append(raw.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// The relative path as text: invalid UTF-8 becomes U+FFFD, "\" becomes "/".
std::string relative_text(const std::string& raw) {
    std::string text = to_valid_utf8(raw);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

using Store = ObjectStore;

Result<FileEntry> pack_file(const fs::path& path, std::string relative, Store& store,
                            const FastCdc& cdc) {
    auto file = TRY(platform::open_read(path));
    FileEntry entry{.path = std::move(relative)};
    Sha256Hasher whole;
    auto packed = chunk_file(file, cdc, [&](std::span<const std::byte> chunk) -> Result<void> {
        whole.update(chunk);
        std::string hash = sha256_hex(chunk);
        TRY(store.put(hash, chunk));
        entry.size += chunk.size();
        entry.chunks.push_back({std::move(hash), chunk.size()});
        return {};
    });
    if (!packed) {
        if (auto* io = std::get_if<platform::IoError>(&packed.error())) {
            return std::unexpected(other_error("I/O error: " + io->display()));
        }
        return std::unexpected(std::get<PatchError>(std::move(packed).error()));
    }
    entry.sha256 = whole.finish_hex();
    return entry;
}

// A file that the walk keeps: where to read it, and its path in the release.
struct Found {
    fs::path path;
    std::string relative;
};

struct Walk {
    const fs::path& source;
    // Only links end the pack: a deduplicated file or a cloud placeholder in
    // the build holds its own data and is packed like any other.
    SafeJoiner joiner{source, SafeJoiner::Refuse::NameSurrogates};
    std::vector<Found> found;

    PatchError walk_error(const fs::path& path, const platform::IoError& error) const {
        return other_error(fmt::format("IO error for operation on {}: {}",
                                       platform::path_utf8(path), error.display()));
    }

    // Depth first, each folder before its contents, entries in listing order,
    // links never followed.
    Result<void> visit(const fs::path& path, std::string relative_raw) {
        auto info = platform::symlink_info(path);
        if (!info) return std::unexpected(walk_error(path, info.error()));
        platform::EntryType type = info->type;
        if (type == platform::EntryType::Reparse) {
            if (info->name_surrogate) return std::unexpected(other_error("symlink in release"));
            type = info->held;
        }
        if (type == platform::EntryType::Directory) {
            auto entries = platform::list_dir(path);
            if (!entries) return std::unexpected(walk_error(path, entries.error()));
            for (const auto& entry : *entries) {
                TRY(visit(path / entry.native,
                          relative_raw.empty() ? entry.name : relative_raw + "/" + entry.name));
            }
            return {};
        }
        if (type != platform::EntryType::File) {
            // A pipe or device would block or never end; it is no game file.
            return std::unexpected(
                walk_error(path, platform::IoError::custom(platform::IoErrorKind::InvalidInput,
                                                           "not a regular file")));
        }
        std::string relative = relative_text(relative_raw);
        if (left_out(relative)) return {};
        TRY(joiner.join(source, relative));
        found.push_back({path, std::move(relative)});
        return {};
    }
};

// Windows takes names that differ only in letter case, in any script, for
// one: a build with two such paths would install as one file, so it is
// refused before anything of it is stored.
Result<void> check_windows_names(const std::vector<Found>& found) {
    std::vector<std::string_view> paths;
    paths.reserve(found.size());
    for (const Found& file : found) paths.push_back(file.relative);
    // In byte order, not the file system's listing order: the error names the
    // two paths the same way on every machine.
    std::sort(paths.begin(), paths.end());
    return check_name_clashes(paths);
}

Result<std::vector<FileEntry>> pack_files(std::vector<Found> found, Store& store,
                                          const FastCdc& cdc) {
    std::vector<FileEntry> files;
    files.reserve(found.size());
    for (Found& file : found) {
        files.push_back(TRY(pack_file(file.path, std::move(file.relative), store, cdc)));
    }
    return files;
}

}  // namespace

Result<Manifest> pack_release(const fs::path& source_arg, const fs::path& cloud_arg,
                              std::string_view version) {
    if (!is_valid_release_version(version)) return std::unexpected(other_error("invalid version"));
    const fs::path source = TRY(platform::canonical_path(source_arg));
    TRY(platform::create_dirs(cloud_arg));
    const fs::path cloud = TRY(platform::canonical_path(cloud_arg));
    if (is_within(cloud, source))
        return std::unexpected(other_error("cloud directory must be outside source"));

    const fs::path manifest_path =
        cloud / "releases" / platform::utf8_path(version) / "manifest.json";
    if (auto existing = platform::follow_info(manifest_path);
        existing && existing->type != platform::EntryType::Missing) {
        return std::unexpected(other_error("release version already exists; use a new version"));
    }

    Walk walk{.source = source};
    TRY(walk.visit(source, ""));
    TRY(check_windows_names(walk.found));

    const auto cdc = FastCdc::make(k_pack_chunker_sizes);
    auto temps = TRY(ClaimedTemps::make());
    FlushQueue flushes(k_object_flushes);
    Store store(cloud, flushes, temps);
    Result<std::vector<FileEntry>> packed = pack_files(std::move(walk.found), store, *cdc);
    // The queued objects come before whatever stopped the packing: a failure
    // among them is the one to report.
    TRY(flushes.finish());
    std::vector<FileEntry> files = TRY(std::move(packed));
    // Other writers may share the cloud: the release is published only with
    // every object it names at its name.
    TRY(store.check_in_place());

    Manifest manifest;
    manifest.version = std::string(version);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    manifest.created_at = std::to_string(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    manifest.executable = "Kestrun.exe";
    manifest.files = std::move(files);
    for (const FileEntry& file : manifest.files) manifest.total_size += file.size;
    manifest.file_count = manifest.files.size();
    TRY(validate_v2_manifest(manifest));

    const fs::path release_dir = manifest_path.parent_path();
    TRY(platform::create_dirs(release_dir));
    const std::string text = write_manifest(manifest, JsonStyle::Pretty);
    // The manifest is what publishes the release: written in place, a crash or
    // a full disk could leave a truncated one that is served as it is and that
    // blocks this version for ever. So it appears whole or not at all, and
    // only where no pack of the same version got there first: a published
    // release is never changed.
    temps.remove_abandoned(release_dir);
    auto tmp = TRY(temps.create(release_dir, "manifest.json"));
    auto written = platform::write_file_durably(tmp.file, tmp.path, manifest_path,
                                                std::as_bytes(std::span(text.data(), text.size())),
                                                platform::Replace::no);
    if (!written) {
        (void)tmp.file.close();
        (void)platform::remove_file(tmp.path);
        if (written.error().kind() == platform::IoErrorKind::AlreadyExists)
            return std::unexpected(
                other_error("release version already exists; use a new version"));
        return std::unexpected(std::move(written).error());
    }
    return manifest;
}

}  // namespace tirnel::patcher
