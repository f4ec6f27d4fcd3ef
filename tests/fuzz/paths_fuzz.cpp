// The relative path rules and the safe join on any text, against the rules
// restated here (same verdict, same message) and against what they are for:
// a path that passes never holds a ".." component, a colon, a backslash, a
// control character or a reserved device name, never starts at a root, and
// joins to a path below the root folder. The join refuses every path that
// goes through a symbolic link under the root and accepts the others.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_check.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tirnel::patcher;

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = text.find_first_of(separators, start);
        pieces.push_back(text.substr(start, cut - start));
        if (cut == std::string_view::npos) return pieces;
        start = cut + 1;
    }
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return out;
}

bool is_device(std::string_view component) {
    const std::string stem = upper(component.substr(0, component.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

// C0 controls, DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F).
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

std::optional<std::string> expected_generic(std::string_view p) {
    const std::string whole(p);
    if (p.empty()) return "empty path";
    if (p[0] == '/' || p[0] == '\\') return "absolute path: " + whole;
    if (p.find(':') != std::string_view::npos) return "drive letter / colon in path: " + whole;
    for (const auto piece : split(p, "/\\"))
        if (piece == "..") return "parent traversal in path: " + whole;
    return std::nullopt;
}

std::optional<std::string> expected_windows(std::string_view p) {
    if (auto failure = expected_generic(p)) return failure;
    const auto components = split(p, "/");
    for (const auto c : components) {
        if (c.empty() || c == "." || c.back() == ' ' || c.back() == '.' ||
            c.find_first_of("<>\"*?\\|") != std::string_view::npos || has_control(c) ||
            is_device(c)) {
            return "unsafe Windows path: " + std::string(p);
        }
    }
    if (upper(components.front()) == ".TIRNEL-UPDATE") return "reserved update directory";
    return std::nullopt;
}

// A scratch root for the joins: a real folder, a link to it, a dangling link,
// a link back up from a folder inside, and a plain file. Made once, removed
// when the process ends (the path is never freed, so the exit hook can use it).
const fs::path& scratch_root() {
    static const fs::path* const root = [] {
        std::random_device random;
        auto* path = new fs::path(fs::temp_directory_path() /
                                  ("tirnel-fuzz-paths-" + std::to_string(random())));
        fs::create_directories(*path / "real" / "inner");
        fs::create_directory_symlink(*path / "real", *path / "link");
        fs::create_symlink(*path / "nowhere", *path / "dangling");
        fs::create_directory_symlink(*path / "real", *path / "real" / "inner" / "back");
        std::ofstream(*path / "plain") << "x";
        return path;
    }();
    static const int cleanup = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*root, ignored);
    });
    (void)cleanup;
    return *root;
}

// A path goes through a link when one of its first components names one.
bool through_link(std::string_view p) {
    const auto c = split(p, "/");
    if (c[0] == "link" || c[0] == "dangling") return true;
    return c.size() >= 3 && c[0] == "real" && c[1] == "inner" && c[2] == "back";
}

void check_join(std::string_view p, const Result<void>& checked) {
    const fs::path& root = scratch_root();
    const auto joined = safe_install_join(root, p);
    if (!checked) {
        FUZZ_CHECK(!joined && joined.error().display() == checked.error().display(),
                   "the join does not fail as check_windows_path does for {}", p);
        return;
    }
    // Only a name the file system cannot hold may fail a lookup on the way.
    const auto components = split(p, "/");
    const bool too_long = root.native().size() + p.size() >= 4095 ||
                          std::any_of(components.begin(), components.end(),
                                      [](std::string_view c) { return c.size() > 255; });
    if (!joined && too_long && joined.error().is<tirnel::platform::IoError>()) return;
    if (through_link(p)) {
        FUZZ_CHECK(!joined && joined.error().display() == "reparse point in install path",
                   "a join through a link gives {}",
                   joined ? joined->native() : joined.error().display());
        return;
    }
    FUZZ_CHECK(joined.has_value(), "a safe path does not join: {}", joined.error().display());
    FUZZ_CHECK(joined->native() == root.native() + "/" + std::string(p), "joined as {}",
               joined->native());
    // A root that ends with its separator gets none added.
    const auto again = safe_install_join(root.native() + "/", p);
    FUZZ_CHECK(again && again->native() == joined->native(),
               "a root ending in / joins differently");
    const fs::path below = joined->lexically_normal().lexically_relative(root);
    FUZZ_CHECK(!below.empty() && *below.begin() != "..", "{} leaves the root as {}", p,
               below.native());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view p = tirnel::fuzz::as_text(data, size);

    const auto generic = validate_relative_path(p);
    const auto checked = check_windows_path(p);
    if (!checked) {
        FUZZ_CHECK(checked.error().is<PatchError::Other>(), "a failure that is not Other: {}",
                   checked.error().debug());
    }
    // The rules are stated for text; manifest paths are always UTF-8.
    if (is_valid_utf8(p)) {
        FUZZ_CHECK(generic == expected_generic(p), "validate_relative_path says {} for {}",
                   generic.value_or("ok"), p);
        const auto expected = expected_windows(p);
        FUZZ_CHECK(checked.has_value() == !expected.has_value() &&
                       (checked || checked.error().display() == *expected),
                   "check_windows_path says {}, expected {}",
                   checked ? std::string("ok") : checked.error().display(),
                   expected.value_or("ok"));
    }
    if (!generic) {
        FUZZ_CHECK(!p.empty() && p[0] != '/' && p[0] != '\\', "a rooted path passes: {}", p);
        FUZZ_CHECK(p.find(':') == std::string_view::npos, "a path with a colon passes: {}", p);
        for (const auto piece : split(p, "/\\"))
            FUZZ_CHECK(piece != "..", "a path with a parent step passes: {}", p);
    }
    if (checked) {
        FUZZ_CHECK(!generic, "check_windows_path passes what the generic rules refuse: {}", p);
        FUZZ_CHECK(p.find('\\') == std::string_view::npos, "a path with a backslash passes");
        FUZZ_CHECK(!has_control(p), "a path with a control character passes");
        for (const auto c : split(p, "/")) {
            FUZZ_CHECK(!c.empty() && c != "." && !is_device(c), "unsafe component {} passes", c);
        }
    }
    check_join(p, checked);
    return 0;
}
