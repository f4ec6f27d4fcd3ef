// The section editor of the game's settings text, on any file the decoder
// accepts (the first byte picks the preset), against the editor's rules
// restated here line by line: every line outside the named section, and
// every line inside it that holds no entry's key, comes out byte for byte,
// in order; the entries follow the first header of the section or a new
// section at the end. A preset applied twice gives what it gave once (unless
// the text ends in a lone carriage return, which the first pass turns into
// a line break).

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "graphics/ini.hpp"
#include "graphics/settings_file.hpp"
#include "minisign/utf8.hpp"

namespace {

using namespace tirnel::graphics;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view view_of(std::string_view line) {
    std::string_view view = tirnel::minisign::trim_unicode_whitespace(line);
    while (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
    return view;
}

std::string expected_edit(std::string_view text, std::string_view section,
                          const IniEntries& entries) {
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        } else if (end > start && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back(text.substr(start, end - start));
        start = next;
    }
    std::vector<std::string> out;
    const auto put_entries = [&] {
        for (const auto& [key, value] : entries) out.push_back(key + "=" + value);
    };
    bool inside = false, done = false;
    for (const std::string_view line : lines) {
        const std::string_view view = view_of(line);
        if (view.size() >= 2 && view.front() == '[' && view.back() == ']') {
            inside = same_ignoring_case(view.substr(1, view.size() - 2), section);
            out.emplace_back(line);
            if (inside && !done) put_entries();
            done = done || inside;
            continue;
        }
        if (inside && view.find('=') != std::string_view::npos) {
            const std::string_view key =
                tirnel::minisign::trim_unicode_whitespace(view.substr(0, view.find('=')));
            bool dropped = false;
            for (const auto& entry : entries) dropped |= same_ignoring_case(key, entry.first);
            if (dropped) continue;
        }
        out.emplace_back(line);
    }
    if (!done) {
        out.push_back("[" + std::string(section) + "]");
        put_entries();
    }
    std::string joined;
    for (const auto& line : out) joined += line + (crlf ? "\r\n" : "\n");
    return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const GraphicsProfile profile = k_all_profiles[data[0] % k_all_profiles.size()];
    const auto text = decode_settings_text(tirnel::fuzz::as_text(data + 1, size - 1));
    if (!text) return 0;

    const std::string first =
        set_ini_section(*text, k_scalability_section, scalability_entries(profile));
    FUZZ_CHECK(first == expected_edit(*text, k_scalability_section, scalability_entries(profile)),
               "the scalability section edit differs:\n{}", first);
    const std::string both = set_ini_section(first, k_game_section, game_section_entries(profile));
    FUZZ_CHECK(both == expected_edit(first, k_game_section, game_section_entries(profile)),
               "the game section edit differs:\n{}", both);
    FUZZ_CHECK(apply_profile_to_ini(*text, profile) == both, "the preset is not the two edits");
    if (!text->ends_with('\r')) {
        FUZZ_CHECK(apply_profile_to_ini(both, profile) == both, "a second pass changes the text");
    }
    return 0;
}
