#include "patcher/validate.hpp"

#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "patcher/paths.hpp"

namespace tirnel::patcher {

namespace {

constexpr std::uint64_t k_max_chunk_size = 4 * 1024 * 1024;
constexpr std::uint64_t k_max_u64 = std::numeric_limits<std::uint64_t>::max();

bool is_lower_hex_sha256(std::string_view text) {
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

// Lets the folder lookups of the collision rule probe with views, not copies.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

std::unexpected<PatchError> fail(std::string_view message) {
    return std::unexpected(other_error(message));
}

// Every folder above every path, looked up among the file paths.
bool has_file_directory_collision(const PathSet& paths) {
    for (const std::string& path : paths) {
        const std::string_view view(path);
        for (std::size_t cut = view.rfind('/'); cut != std::string_view::npos && cut > 0;
             cut = view.rfind('/', cut - 1)) {
            if (paths.contains(view.substr(0, cut))) return true;
        }
    }
    return false;
}

}  // namespace

bool is_valid_release_version(std::string_view version) {
    if (version.empty() || version.size() > 99 || version == "." || version == "..") return false;
    for (char c : version) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

Result<void> validate_v2_manifest(const Manifest& manifest) {
    if (manifest.manifest_version != 2 || !is_valid_release_version(manifest.version)) {
        return fail("invalid v2 manifest");
    }
    TRY(check_windows_path(manifest.executable));

    PathSet paths;
    paths.reserve(manifest.files.size());
    // Keyed by views into the manifest, which outlives this call.
    std::unordered_map<std::string_view, std::uint64_t> chunk_sizes;
    std::uint64_t total = 0;
    for (const FileEntry& file : manifest.files) {
        TRY(check_windows_path(file.path));
        if (!paths.insert(ascii_lower(file.path)).second || !is_lower_hex_sha256(file.sha256)) {
            return fail("duplicate path or invalid file hash");
        }
        std::uint64_t chunk_total = 0;
        for (const ChunkEntry& chunk : file.chunks) {
            if (!is_lower_hex_sha256(chunk.sha256) || chunk.size < 1 ||
                chunk.size > k_max_chunk_size) {
                return fail("invalid chunk");
            }
            const auto [known, inserted] = chunk_sizes.try_emplace(chunk.sha256, chunk.size);
            if (!inserted && known->second != chunk.size) return fail("conflicting chunk lengths");
            if (chunk.size > k_max_u64 - chunk_total) return std::unexpected(size_overflow());
            chunk_total += chunk.size;
        }
        if (chunk_total != file.size) return fail("chunk lengths do not match file");
        if (file.size > k_max_u64 - total) return std::unexpected(size_overflow());
        total += file.size;
    }

    if (has_file_directory_collision(paths)) return fail("file/directory collision");
    if (total != manifest.total_size || manifest.files.size() != manifest.file_count ||
        !paths.contains(ascii_lower(manifest.executable))) {
        return fail("manifest totals or executable invalid");
    }
    return {};
}

}  // namespace tirnel::patcher
