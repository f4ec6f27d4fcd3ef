#include "patcher/validate.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "patcher/paths.hpp"
#include "patcher/text.hpp"

namespace tirnel::patcher {

namespace {

constexpr std::uint64_t k_max_chunk_size = 4 * 1024 * 1024;
constexpr std::uint64_t k_max_u64 = std::numeric_limits<std::uint64_t>::max();

// A set of texts with a value each, for the lookups of one call: open
// addressing with linear probing in one array sized for the known number of
// keys, so a lookup costs about one cache miss where node-based maps cost
// three. The texts are views; their bytes must outlive the index.
template <class Value>
class FlatIndex {
  public:
    explicit FlatIndex(std::size_t keys)
        : m_slots(std::bit_ceil(std::max<std::size_t>(16, keys * 2))) {
        m_mask = m_slots.size() - 1;
    }

    // The value stored under key, inserting value when key is new; and whether
    // it was new. At most the number of keys given at construction.
    std::pair<const Value*, bool> try_emplace(std::string_view key, std::uint64_t hash,
                                              Value value) {
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot = Slot{hash, key, value, true};
                return {&slot.value, true};
            }
            if (slot.hash == hash && slot.key == key) return {&slot.value, false};
        }
    }

    bool contains(std::string_view key, std::uint64_t hash) const {
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.used) return false;
            if (slot.hash == hash && slot.key == key) return true;
        }
    }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view key;
        Value value{};
        bool used = false;
    };
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
};

std::uint64_t text_hash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// A checked chunk hash is 64 random hex digits: its first sixteen are a hash.
std::uint64_t chunk_hash_key(std::string_view sha256) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = sha256[i];
        key = (key << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return key;
}

std::unexpected<PatchError> fail(std::string_view message) {
    return std::unexpected(other_error(message));
}

// Every folder above every path, looked up among the file paths.
bool has_file_directory_collision(const FlatIndex<bool>& paths,
                                  const std::vector<std::string_view>& lowered) {
    for (const std::string_view path : lowered) {
        for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0;
             cut = path.rfind('/', cut - 1)) {
            const std::string_view folder = path.substr(0, cut);
            if (paths.contains(folder, text_hash(folder))) return true;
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

    std::size_t path_bytes = 0;
    std::size_t chunk_count = 0;
    for (const FileEntry& file : manifest.files) {
        path_bytes += file.path.size();
        chunk_count += file.chunks.size();
    }
    // The lower-cased paths live in one buffer reserved up front, so the
    // views into it stay valid.
    std::string lower_text;
    lower_text.reserve(path_bytes);
    std::vector<std::string_view> lowered;
    lowered.reserve(manifest.files.size());
    FlatIndex<bool> paths(manifest.files.size());
    // Keyed by views into the manifest, which outlives this call.
    FlatIndex<std::uint64_t> chunk_sizes(chunk_count);

    std::uint64_t total = 0;
    for (const FileEntry& file : manifest.files) {
        TRY(check_windows_path(file.path));
        const std::size_t at = lower_text.size();
        for (char c : file.path) lower_text.push_back(ascii_lower(c));
        const std::string_view lower = std::string_view(lower_text).substr(at);
        lowered.push_back(lower);
        if (!paths.try_emplace(lower, text_hash(lower), true).second ||
            !is_lower_hex_sha256(file.sha256)) {
            return fail("duplicate path or invalid file hash");
        }
        std::uint64_t chunk_total = 0;
        for (const ChunkEntry& chunk : file.chunks) {
            if (!is_lower_hex_sha256(chunk.sha256) || chunk.size < 1 ||
                chunk.size > k_max_chunk_size) {
                return fail("invalid chunk");
            }
            const auto [known, inserted] =
                chunk_sizes.try_emplace(chunk.sha256, chunk_hash_key(chunk.sha256), chunk.size);
            if (!inserted && *known != chunk.size) return fail("conflicting chunk lengths");
            if (chunk.size > k_max_u64 - chunk_total) return std::unexpected(size_overflow());
            chunk_total += chunk.size;
        }
        if (chunk_total != file.size) return fail("chunk lengths do not match file");
        if (file.size > k_max_u64 - total) return std::unexpected(size_overflow());
        total += file.size;
    }

    if (has_file_directory_collision(paths, lowered)) return fail("file/directory collision");
    std::string executable(manifest.executable);
    for (char& c : executable) c = ascii_lower(c);
    if (total != manifest.total_size || manifest.files.size() != manifest.file_count ||
        !paths.contains(executable, text_hash(executable))) {
        return fail("manifest totals or executable invalid");
    }
    return {};
}

}  // namespace tirnel::patcher
