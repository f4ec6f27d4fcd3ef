#include "patcher/paths.hpp"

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

// The next level up in the platform's path sense, repeated separators counting
// once; nothing after the root or after the first component of a relative path.
std::optional<Native> parent_level(Native path) {
    std::size_t end = path.size();
    while (end > 1 && is_platform_separator(path[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !is_platform_separator(path[cut - 1])) --cut;
    if (cut == 0 || cut == end) return std::nullopt;
    // A drive root keeps its separator: "C:" alone would name the drive's
    // current folder, not its root.
    const bool drive_root = k_separator == '\\' && cut == 3 && path[1] == ':';
    while (cut > 1 && !drive_root && is_platform_separator(path[cut - 1])) --cut;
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
        joined +=
            fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()))
                .native();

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

}  // namespace tirnel::patcher
