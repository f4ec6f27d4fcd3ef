#include "patcher/validate.hpp"

#include <unordered_map>
#include <unordered_set>

#include "patcher/paths.hpp"

namespace tirnel::patcher {

namespace {

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

constexpr std::uint64_t k_max_chunk_size = 4 * 1024 * 1024;

PatchError fail(const char* message) { return other_error(message); }

}  // namespace

bool is_valid_release_version(std::string_view version) {
    if (version.empty() || version.size() > 99 || version == "." || version == "..") return false;
    for (char c : version) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<void> validate_v2_manifest(const Manifest& manifest) {
    if (manifest.manifest_version != 2 || !is_valid_release_version(manifest.version)) {
        return std::unexpected(fail("invalid v2 manifest"));
    }
    TRY(check_windows_path(manifest.executable));

    std::unordered_set<std::string> paths;
    std::unordered_map<std::string_view, std::uint64_t> chunk_sizes;
    paths.reserve(manifest.files.size());
    std::uint64_t total = 0;
    for (const FileEntry& file : manifest.files) {
        TRY(check_windows_path(file.path));
        if (!paths.insert(ascii_lower(file.path)).second) {
            return std::unexpected(fail("duplicate path or invalid file hash"));
        }
        if (!is_lower_hex_digest(file.sha256)) return std::unexpected(fail("duplicate path or invalid file hash"));
        std::uint64_t chunk_total = 0;
        for (const ChunkEntry& chunk : file.chunks) {
            if (!is_lower_hex_digest(chunk.sha256) || chunk.size < 1 || chunk.size > k_max_chunk_size) {
                return std::unexpected(fail("invalid chunk"));
            }
            auto [known, inserted] = chunk_sizes.try_emplace(chunk.sha256, chunk.size);
            if (!inserted && known->second != chunk.size) return std::unexpected(fail("conflicting chunk lengths"));
            if (chunk.size > UINT64_MAX - chunk_total) return std::unexpected(size_overflow());
            chunk_total += chunk.size;
        }
        if (chunk_total != file.size) return std::unexpected(fail("chunk lengths do not match file"));
        if (file.size > UINT64_MAX - total) return std::unexpected(size_overflow());
        total += file.size;
    }

    // No file may stand where another file needs a folder.
    for (const std::string& path : paths) {
        for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
            if (paths.contains(path.substr(0, cut))) return std::unexpected(fail("file/directory collision"));
        }
    }

    if (total != manifest.total_size || manifest.files.size() != manifest.file_count ||
        !paths.contains(ascii_lower(manifest.executable))) {
        return std::unexpected(fail("manifest totals or executable invalid"));
    }
    return {};
}

}  // namespace tirnel::patcher
