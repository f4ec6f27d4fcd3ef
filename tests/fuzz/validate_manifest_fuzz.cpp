// Manifest validation on whatever the manifest reader decodes, against the
// rules restated here in their plainest form: the same verdict and the same
// message, first failing rule first. So a manifest that passes has only paths
// that pass check_windows_path, one entry per path ignoring case, well-formed
// hashes, chunks of 1 byte to 4 MiB that add up to their files and agree on
// their lengths, no file where a folder must be, and totals and an executable
// that agree with its files.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fuzz_check.hpp"
#include "patcher/manifest.hpp"
#include "patcher/paths.hpp"
#include "patcher/validate.hpp"

namespace {

using namespace tirnel::patcher;

bool expected_version(std::string_view v) {
    if (v.empty() || v.size() > 99 || v == "." || v == "..") return false;
    for (const char c : v) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool lower_hex64(std::string_view h) {
    return h.size() == 64 && h.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::optional<std::string> path_failure(const std::string& path) {
    const auto checked = check_windows_path(path);
    if (checked) return std::nullopt;
    return checked.error().display();
}

std::optional<std::string> expected_failure(const Manifest& m) {
    using u128 = unsigned __int128;
    constexpr u128 k_max = std::numeric_limits<std::uint64_t>::max();
    if (m.manifest_version != 2 || !expected_version(m.version)) return "invalid v2 manifest";
    if (auto failure = path_failure(m.executable)) return failure;
    std::set<std::string> paths;
    std::map<std::string, std::uint64_t> chunk_sizes;
    u128 total = 0;
    for (const FileEntry& f : m.files) {
        if (auto failure = path_failure(f.path)) return failure;
        if (!paths.insert(lower(f.path)).second || !lower_hex64(f.sha256))
            return "duplicate path or invalid file hash";
        u128 sum = 0;
        for (const ChunkEntry& c : f.chunks) {
            if (!lower_hex64(c.sha256) || c.size < 1 || c.size > 4 * 1024 * 1024)
                return "invalid chunk";
            const auto [it, fresh] = chunk_sizes.emplace(c.sha256, c.size);
            if (!fresh && it->second != c.size) return "conflicting chunk lengths";
            sum += c.size;
            if (sum > k_max) return "size overflow";
        }
        if (sum != f.size) return "chunk lengths do not match file";
        total += f.size;
        if (total > k_max) return "size overflow";
    }
    for (const std::string& p : paths) {
        for (std::size_t cut = p.find('/'); cut != std::string::npos; cut = p.find('/', cut + 1)) {
            if (paths.contains(p.substr(0, cut))) return "file/directory collision";
        }
    }
    if (total != m.total_size || m.files.size() != m.file_count ||
        !paths.contains(lower(m.executable))) {
        return "manifest totals or executable invalid";
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = parse_manifest(tirnel::fuzz::as_text(data, size));
    if (!manifest) return 0;

    FUZZ_CHECK(is_valid_release_version(manifest->version) == expected_version(manifest->version),
               "version rule wrong for {}", manifest->version);
    const auto verdict = validate_v2_manifest(*manifest);
    const auto expected = expected_failure(*manifest);
    FUZZ_CHECK(verdict.has_value() == !expected.has_value(), "validation says {}, expected {}",
               verdict ? std::string("valid") : verdict.error().display(),
               expected.value_or("valid"));
    if (!verdict) {
        FUZZ_CHECK(verdict.error().is<PatchError::Other>(), "a failure that is not Other: {}",
                   verdict.error().debug());
        FUZZ_CHECK(verdict.error().display() == *expected, "validation says {}, expected {}",
                   verdict.error().display(), *expected);
    }
    return 0;
}
