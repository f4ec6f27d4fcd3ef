#include "patcher/paths.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

bool is_any_separator(char c) {
    return c == '/' || c == '\\';
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, judged by the text before the first ".".
bool is_device_name(std::string_view component) {
    const std::string_view stem = component.substr(0, component.find('.'));
    if (stem.size() == 3) {
        constexpr std::array<std::string_view, 4> k_devices{"CON", "PRN", "AUX", "NUL"};
        for (std::string_view device : k_devices) {
            if (equals_ignoring_ascii_case(stem, device)) return true;
        }
        return false;
    }
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') {
        const std::string_view head = stem.substr(0, 3);
        return equals_ignoring_ascii_case(head, "COM") || equals_ignoring_ascii_case(head, "LPT");
    }
    return false;
}

// Bytes that no component may hold: < > " * ? \ |, U+0000..U+001F and U+007F.
// U+0080..U+009F are C2 80..C2 9F in UTF-8 and are caught by their lead byte.
constexpr std::array<bool, 256> k_forbidden_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    for (unsigned char c : std::string_view("<>\"*?\\|\x7f")) table[c] = true;
    return table;
}();

bool has_forbidden_character(std::string_view component) {
    for (std::size_t i = 0; i < component.size(); ++i) {
        const auto c = static_cast<unsigned char>(component[i]);
        if (k_forbidden_bytes[c]) return true;
        if (c == 0xc2 && i + 1 < component.size()) {
            const auto next = static_cast<unsigned char>(component[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

bool is_unsafe_component(std::string_view component) {
    if (component.empty() || component == ".") return true;
    if (component.back() == ' ' || component.back() == '.') return true;
    return has_forbidden_character(component) || is_device_name(component);
}

using Native = fs::path::string_type;
constexpr fs::path::value_type k_separator = fs::path::preferred_separator;

// "/" and the platform's own separator ("\" on Windows, "/" here).
bool is_platform_separator(fs::path::value_type c) {
    return c == '/' || c == k_separator;
}

// "\\?\" paths go to the file system as written: "/" is a character of a
// name there, not a separator.
bool is_verbatim(const Native& path) {
    return k_separator == '\\' && path.size() >= 4 && path[0] == '\\' && path[1] == '\\' &&
           path[2] == '?' && path[3] == '\\';
}

// The separators of one path.
struct Separators {
    bool verbatim;
    explicit Separators(const Native& path) : verbatim(is_verbatim(path)) {}
    bool operator()(fs::path::value_type c) const {
        return verbatim ? c == k_separator : is_platform_separator(c);
    }
};

bool is_ascii_letter(fs::path::value_type c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the part of the path that no walk climbs out of: "/" here;
// on Windows a drive root ("C:\"), a share root ("\\server\share\"), either of
// them behind "\\?\" or "\\.\" ("\\?\UNC\server\share\" for a share), another
// such prefixed root ("\\?\Volume{...}\"), or "\" alone. Nothing for a
// relative path.
std::size_t root_length(const Native& path, Separators is_separator) {
    const auto sep = [&](std::size_t i) { return i < path.size() && is_separator(path[i]); };
    // The end of the component from i on, and of the separator after it.
    const auto component = [&](std::size_t i) {
        while (i < path.size() && !is_separator(path[i])) ++i;
        return i < path.size() ? i + 1 : i;
    };
    if (k_separator != '\\') return sep(0) ? 1 : 0;
    const auto drive = [&](std::size_t i) {
        if (i + 1 >= path.size() || !is_ascii_letter(path[i]) || path[i + 1] != ':') return i;
        return sep(i + 2) ? i + 3 : i + 2;
    };
    if (!(sep(0) && sep(1))) return sep(0) ? 1 : drive(0);
    const bool prefixed = path.size() >= 4 && (path[2] == '?' || path[2] == '.') && sep(3);
    if (!prefixed) return component(component(2));
    const auto is = [&](std::size_t i, char upper) {
        return i < path.size() && (path[i] == upper || path[i] == upper - 'A' + 'a');
    };
    if (is(4, 'U') && is(5, 'N') && is(6, 'C') && sep(7)) return component(component(8));
    if (const std::size_t end = drive(4); end != 4) return end;
    return component(4);
}

// The next level up in the platform's path sense, repeated separators counting
// once; nothing above the drive or share root or after the first component of
// a relative path.
std::optional<Native> parent_level(Native path) {
    const Separators sep(path);
    const std::size_t root = root_length(path, sep);
    std::size_t end = path.size();
    while (end > root && sep(path[end - 1])) --end;
    std::size_t cut = end;
    while (cut > root && !sep(path[cut - 1])) --cut;
    if (cut == end) return std::nullopt;
    while (cut > root && sep(path[cut - 1])) --cut;
    // A root keeps its separator: "C:" alone would name the drive's current
    // folder, not its root.
    if (cut == 0 || (cut == root && !sep(path[root - 1]))) return std::nullopt;
    path.resize(cut);
    return path;
}

}  // namespace

std::optional<std::string> validate_relative_path(std::string_view path) {
    if (path.empty()) return "empty path";
    const std::string_view whole = path;
    if (is_any_separator(path.front())) return "absolute path: " + std::string(whole);
    if (path.find(':') != std::string_view::npos) {
        return "drive letter / colon in path: " + std::string(whole);
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_any_separator(path[i])) {
            if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') {
                return "parent traversal in path: " + std::string(whole);
            }
            start = i + 1;
        }
    }
    return std::nullopt;
}

Result<void> check_windows_path(std::string_view path) {
    if (auto message = validate_relative_path(path)) return std::unexpected(other_error(*message));
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (is_unsafe_component(path.substr(start, end - start))) {
            return std::unexpected(other_error("unsafe Windows path: " + std::string(path)));
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (equals_ignoring_ascii_case(path.substr(0, path.find('/')), ".tirnel-update")) {
        return std::unexpected(other_error("reserved update directory"));
    }
    return {};
}

// The walk of safe_install_join; with a joiner, levels it remembers end the
// walk and the levels found sound above its base are remembered.
struct JoinWalk {
    static Result<fs::path> run(const fs::path& root, std::string_view path, SafeJoiner* joiner) {
        TRY(check_windows_path(path));
        Native joined = root.native();
        // An empty root stays relative rather than becoming the file-system root.
        if (!joined.empty() && !is_platform_separator(joined.back())) joined.push_back(k_separator);
        // Manifest text is UTF-8 whatever the platform's own path encoding.
        Native relative =
            fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()))
                .native();
        // Under a "\\?\" root Windows would take a "/" as part of a name.
        if (is_verbatim(joined))
            std::replace(relative.begin(), relative.end(), fs::path::value_type('/'), k_separator);
        joined += relative;

        // Only levels above the root itself count, whatever base is.
        std::size_t root_size = root.native().size();
        while (root_size > 1 && is_platform_separator(root.native()[root_size - 1])) --root_size;
        std::vector<Native> found;  // levels above base that exist and are no link
        std::optional<Native> level = joined;
        while (level) {
            const bool above =
                joiner != nullptr && level->size() < root_size && joiner->m_above.contains(*level);
            if (above && joiner->m_checked.contains(*level)) break;
            auto info = platform::symlink_info(*level);
            if (!info) return std::unexpected(PatchError(std::move(info).error()));
            if (info->type == platform::EntryType::Reparse &&
                (info->name_surrogate || joiner == nullptr ||
                 joiner->m_refuse == SafeJoiner::Refuse::AnyReparsePoint)) {
                return std::unexpected(other_error("reparse point in install path"));
            }
            // An existing level's parents exist too, so what is remembered is
            // always a whole run of levels up to the top.
            if (above && info->type != platform::EntryType::Missing) found.push_back(*level);
            level = parent_level(std::move(*level));
        }
        if (joiner != nullptr) {
            for (Native& sound : found) joiner->m_checked.insert(std::move(sound));
        }
        return fs::path(std::move(joined));
    }
};

Result<fs::path> safe_install_join(const fs::path& root, std::string_view path) {
    return JoinWalk::run(root, path, nullptr);
}

SafeJoiner::SafeJoiner(const fs::path& base, Refuse refuse) : m_refuse(refuse) {
    for (auto level = parent_level(base.native()); level; level = parent_level(*level)) {
        m_above.insert(*level);
    }
}

Result<fs::path> SafeJoiner::join(const fs::path& root, std::string_view path) {
    return JoinWalk::run(root, path, this);
}

Result<fs::path> join_with(SafeJoiner* joiner, const fs::path& root, std::string_view path) {
    return joiner != nullptr ? joiner->join(root, path) : safe_install_join(root, path);
}

std::vector<Native> detail::walk_levels(const fs::path& path) {
    std::vector<Native> levels;
    for (std::optional<Native> level = path.native(); level; level = parent_level(*level)) {
        levels.push_back(*level);
    }
    return levels;
}

}  // namespace tirnel::patcher
