#include "patcher/paths.hpp"

#include <array>

#include "platform/platform.hpp"

namespace tirnel::patcher {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

bool is_reserved_device(std::string_view component) {
    const std::string_view stem = component.substr(0, component.find('.'));
    if (stem.size() == 3) {
        for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
            if (equals_ignoring_case(stem, name)) return true;
        }
    }
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') {
        const std::string_view head = stem.substr(0, 3);
        return equals_ignoring_case(head, "COM") || equals_ignoring_case(head, "LPT");
    }
    return false;
}

// U+0000..U+001F and U+007F..U+009F; the latter half is C2 80..C2 9F in UTF-8.
bool has_control_character(std::string_view component) {
    for (std::size_t i = 0; i < component.size(); ++i) {
        const auto c = static_cast<unsigned char>(component[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < component.size()) {
            const auto next = static_cast<unsigned char>(component[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

bool is_unsafe_component(std::string_view component) {
    if (component.empty() || component == ".") return true;
    const char last = component.back();
    if (last == ' ' || last == '.') return true;
    if (component.find_first_of("<>\"*?\\|") != std::string_view::npos) return true;
    return has_control_character(component) || is_reserved_device(component);
}

// The path with its last component removed; separators repeated count once.
std::optional<std::string> parent_of(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    if (cut == 0) return std::nullopt;  // a relative path's first level: the walk ends
    while (cut > 1 && is_separator(path[cut - 1])) --cut;
    if (cut == path.size()) return std::nullopt;  // already the root
    return path.substr(0, cut == 0 ? 1 : cut);
}

}  // namespace

std::optional<std::string> validate_relative_path(std::string_view path) {
    const std::string whole(path);
    if (path.empty()) return "empty path";
    if (is_separator(path.front())) return "absolute path: " + whole;
    if (path.find(':') != std::string_view::npos) return "drive letter / colon in path: " + whole;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            if (path.substr(start, i - start) == "..") return "parent traversal in path: " + whole;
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
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (is_unsafe_component(component)) return std::unexpected(other_error("unsafe Windows path: " + std::string(path)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    const std::string_view first = path.substr(0, path.find('/'));
    if (equals_ignoring_case(first, ".tirnel-update")) return std::unexpected(other_error("reserved update directory"));
    return {};
}

Result<fs::path> safe_install_join(const fs::path& root, std::string_view path) {
    TRY(check_windows_path(path));
    std::string joined = root.native();
    if (joined.empty() || !is_separator(joined.back())) joined.push_back('/');
    joined.append(path);

    std::optional<std::string> level = joined;
    while (level) {
        auto info = platform::symlink_info(*level);
        if (!info) return std::unexpected(std::move(info).error());
        if (info->type == platform::EntryType::Reparse) {
            return std::unexpected(other_error("reparse point in install path"));
        }
        level = parent_of(std::move(*level));
    }
    return fs::path(std::move(joined));
}

}  // namespace tirnel::patcher
