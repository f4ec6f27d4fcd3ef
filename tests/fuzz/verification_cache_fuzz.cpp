// The verification cache reader on any input (verified-files.json in the
// state folder, which anything on the player's disk may have changed). The
// cache it decodes, written back compact (the writer of the file) and pretty,
// reads again as the same cache; 128-bit times survive exactly. Loaded from a
// real state folder, the file gives the parsed cache exactly when it has
// schema 1, names this install folder and holds only well-formed hashes, and
// the empty cache otherwise.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "patcher/verification.hpp"
#include "record_check.hpp"

namespace {

using namespace tirnel::patcher;

// The pretty form, built here by the writer rules (the file itself is compact).
std::string write_pretty(const VerificationCache& cache) {
    JsonWriter w(JsonStyle::Pretty);
    w.begin_object();
    w.key("schema");
    w.u64(cache.schema);
    w.key("install_dir");
    w.string(cache.install_dir.native());
    w.key("files");
    w.begin_object();
    for (const auto& [path, entry] : cache.files) {
        w.key(path);
        w.begin_object();
        w.key("sha256");
        w.string(entry.sha256);
        w.key("fingerprint");
        w.begin_object();
        w.key("size");
        w.u64(entry.fingerprint.size);
        w.key("modified");
        w.u128(entry.fingerprint.modified);
        w.key("identity");
        w.begin_array();
        w.u64(entry.fingerprint.volume);
        w.u64(entry.fingerprint.file_index);
        w.end_array();
        w.key("changed");
        w.u128(entry.fingerprint.changed);
        w.end_object();
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

std::string write_cache(const VerificationCache& cache, JsonStyle style) {
    if (style == JsonStyle::Pretty) return write_pretty(cache);
    auto text = serialize_verification_cache(cache);
    FUZZ_CHECK(text.has_value(), "a cache read from JSON does not write: {}",
               text.error().display());
    return *text;
}

// Paths compare by their exact text: path equality would let "a//b" pass for "a/b".
bool same(const VerificationCache& a, const VerificationCache& b) {
    return a.schema == b.schema && a.install_dir.native() == b.install_dir.native() &&
           a.files == b.files;
}

// A scratch install folder with its state folder, made once and removed when
// the process ends (never freed, so the exit hook can use it).
const std::filesystem::path& install_dir() {
    namespace fs = std::filesystem;
    static const fs::path* const dir = [] {
        std::random_device random;
        auto* path = new fs::path(fs::temp_directory_path() /
                                  ("tirnel-fuzz-cache-" + std::to_string(random())));
        fs::create_directories(state_dir(*path));
        return path;
    }();
    static const int cleanup = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*dir, ignored);
    });
    (void)cleanup;
    return *dir;
}

bool lower_hex64(std::string_view h) {
    return h.size() == 64 && h.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Path equality restated for POSIX paths: rooted or not, then the
// components, empty ones and "." left out except a "." that begins a
// relative path.
std::pair<bool, std::vector<std::string_view>> path_parts(std::string_view path) {
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> parts;
    bool first = true;
    while (!path.empty()) {
        const std::size_t cut = path.find('/');
        const std::string_view piece = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
        if (piece.empty()) continue;
        if (piece != "." || (first && !rooted)) parts.push_back(piece);
        first = false;
    }
    return {rooted, parts};
}

void check_same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    const bool expected = path_parts(a.native()) == path_parts(b.native());
    FUZZ_CHECK(same_install_path(a, b) == expected && same_install_path(b, a) == expected,
               "same_install_path({}, {}) should be {}", a.native(), b.native(), expected);
}

// The same folder written with doubled separators, "." steps and a trailing
// separator.
std::string respelled(std::string_view path) {
    std::string out;
    for (const char c : path) out += c == '/' ? std::string("//./") : std::string(1, c);
    return out + "/";
}

// The seeds write the scratch folder as @INSTALL@, so that mutations of a
// cache that belongs to it keep reaching the accepting side of the load.
void check_load(std::string_view input) {
    const auto& dir = install_dir();
    std::string text(input);
    for (std::size_t at; (at = text.find("@INSTALL@")) != std::string::npos;)
        text.replace(at, 9, dir.native());
    // A fresh file each time: rewriting one in place makes ext4 flush it on close.
    const auto file = state_dir(dir) / k_verification_cache_file;
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << text;

    const VerificationCache loaded = load_verification_cache(dir);
    const auto parsed = parse_verification_cache(text);
    if (parsed) {
        check_same_path(parsed->install_dir, dir);
        check_same_path(parsed->install_dir, respelled(parsed->install_dir.native()));
    }
    bool usable = parsed && parsed->schema == 1 && same_install_path(parsed->install_dir, dir);
    if (usable) {
        for (const auto& [path, entry] : parsed->files)
            usable = usable && lower_hex64(entry.sha256);
    }
    if (usable) {
        FUZZ_CHECK(same(loaded, *parsed), "a usable cache file loads as something else");
    } else {
        FUZZ_CHECK(loaded.schema == 1 && loaded.install_dir == dir && loaded.files.empty(),
                   "an unusable cache file loads with {} entries", loaded.files.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirnel::fuzz::check_record(
        tirnel::fuzz::as_text(data, size),
        [](std::string_view text) { return parse_verification_cache(text); }, write_cache, same,
        false);
    check_load(tirnel::fuzz::as_text(data, size));
    return 0;
}
