#include "patcher/validate.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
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

// A value drawn once per process for the table hashes below.
std::uint64_t process_key() {
    try {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) ^ random();
    } catch (const std::exception&) {
        return 0x2545f4914f6cdd1dull;
    }
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// Paths and chunk texts come from whoever wrote the manifest, so the table
// hashes are keyed with the process key: texts cannot be chosen to share a
// hash (a fixed hash, or the first digits of a chunk text taken as one, let
// thousands of entries fall into one probe run, every insert walking all the
// others).
std::uint64_t keyed_hash(std::string_view text) {
    static const std::uint64_t k_key = process_key();
    std::uint64_t h = k_key ^ (text.size() * 0x9e3779b97f4a7c15ull);
    while (!text.empty()) {
        std::uint64_t word = 0;
        const std::size_t n = std::min<std::size_t>(8, text.size());
        std::memcpy(&word, text.data(), n);
        h = std::rotl((h ^ word) * 0x9e3779b97f4a7c15ull, 29);
        text.remove_prefix(n);
    }
    return mix(h);
}

// A path's hash, built from the hashes of its "/"-separated components. The
// running value after some components is the hash of the folder they name, so
// the collision rule gets every folder's hash in one pass over its path
// instead of hashing each folder's whole text: a path of n levels costs n
// steps, not n * n.
class PathHasher {
  public:
    void add(std::string_view component) { m_state = mix(m_state * 31 + keyed_hash(component)); }
    std::uint64_t value() const { return m_state; }

  private:
    std::uint64_t m_state = 0;
};

std::uint64_t path_hash(std::string_view text) {
    PathHasher hasher;
    for (;;) {
        const std::size_t slash = text.find('/');
        hasher.add(text.substr(0, slash));
        if (slash == std::string_view::npos) return hasher.value();
        text.remove_prefix(slash + 1);
    }
}

std::unexpected<PatchError> fail(std::string_view message) {
    return std::unexpected(other_error(message));
}

// Every folder above every path, looked up among the file paths: the text
// before each "/" of the path, its hash the running one at that point.
bool has_file_directory_collision(const FlatIndex<bool>& paths,
                                  const std::vector<std::string_view>& lowered) {
    for (const std::string_view path : lowered) {
        PathHasher hasher;
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', start)) {
            hasher.add(path.substr(start, slash - start));
            if (paths.contains(path.substr(0, slash), hasher.value())) return true;
            start = slash + 1;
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
        if (!paths.try_emplace(lower, path_hash(lower), true).second ||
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
                chunk_sizes.try_emplace(chunk.sha256, keyed_hash(chunk.sha256), chunk.size);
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
        !paths.contains(executable, path_hash(executable))) {
        return fail("manifest totals or executable invalid");
    }
    return {};
}

}  // namespace tirnel::patcher
