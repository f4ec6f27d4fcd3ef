/*
 * Turns a preset into two sorted sets of keys and values and merges each into an INI text. The
 * merge is one pass over the lines: a header switches between inside and outside the wanted
 * section, the entries go out right after the first matching header, and old lines with the same
 * keys are left out. Trimmed views serve for these decisions, while the line written out is the
 * original one, which keeps odd spacing intact.
 */
#include "graphics/ini.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "patcher/text.hpp"

namespace tirnel::graphics {

namespace {

// The eleven scalability groups, each written as "sg.{}Quality".
constexpr std::array<std::string_view, 11> k_groups = {
    "ViewDistance", "AntiAliasing", "Shadow",   "GlobalIllumination",
    "Reflection",   "PostProcess",  "Texture",  "Effects",
    "Foliage",      "Shading",      "Landscape"};
// The groups that the handheld preset keeps at the highest level.
constexpr std::array<std::string_view, 5> k_steam_deck_high = {"AntiAliasing", "PostProcess",
                                                               "Foliage", "Shading", "Landscape"};
// Render scale in per cent, by preset position.
constexpr std::array<int, 5> k_resolution = {100, 50, 71, 87, 100};

constexpr std::array<std::string_view, 7> k_overrides = {"HighQualityWaterOverride",
                                                         "NaniteOverride",
                                                         "VirtualShadowMapOverride",
                                                         "MotionBlurOverride",
                                                         "BloomOverride",
                                                         "DepthOfFieldOverride",
                                                         "Sharpening"};

// Also the index into k_resolution, so that table must follow the order of the enumerators: Medium
// is 2 and gives 71.
int position(GraphicsProfile profile) {
    return static_cast<int>(profile);
}

// "low" .. "ultra-high" map to 0 .. 3; the handheld preset is handled apart.
int level(GraphicsProfile profile) {
    return position(profile) - 1;
}

bool is_steam_deck_high(std::string_view group) {
    for (auto g : k_steam_deck_high) {
        if (g == group) return true;
    }
    return false;
}

// Decodes one UTF-8 character at text[i]; none for an invalid sequence.
bool decode_at(std::string_view text, std::size_t i, char32_t& cp, std::size_t& len) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        cp = b;
        len = 1;
        return true;
    }
    // The first byte gives the length. A continuation byte (0x80 to 0xBF) or one from 0xF8 up
    // gives 0 and is refused, as is a character cut off by the end of the text.
    std::size_t n = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return false;
    // Keeps the payload bits of the first byte. For E3 80 80, n is 3 and the mask 0x0F, which
    // leaves 3; the two following bytes add six bits each, giving 0x3000.
    cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    len = n;
    return true;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Stops at an invalid sequence as well as at the first character that is not white space, so
// broken bytes are kept.
std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    char32_t cp;
    std::size_t len;
    while (i < s.size() && decode_at(s, i, cp, len) && is_unicode_space(cp)) i += len;
    return s.substr(i);
}

// Length of a trailing UTF-8 character ending at s.size(), 0 when invalid.
std::size_t last_char_length(std::string_view s, char32_t& cp) {
    for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        std::size_t len;
        // The decoded character must fill all n bytes. Without the length test a stray 0x80 after
        // `a` would count as one two-byte character at n = 2.
        if (decode_at(s, s.size() - n, cp, len) && len == n) return n;
    }
    return 0;
}

std::string_view trim_end(std::string_view s) {
    for (;;) {
        char32_t cp;
        const std::size_t n = last_char_length(s, cp);
        if (n == 0 || !is_unicode_space(cp)) return s;
        s.remove_suffix(n);
    }
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

// What the tests see of a line: trimmed, then every leading U+FEFF removed.
std::string_view line_view(std::string_view line) {
    // U+FEFF is not white space, so trimming stops at it and the marks come off afterwards.
    // Nothing is trimmed again: with a space between mark and bracket the line is no header.
    std::string_view view = trim(line);
    constexpr std::string_view k_bom = "\xEF\xBB\xBF";
    while (view.starts_with(k_bom)) view.remove_prefix(k_bom.size());
    return view;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (patcher::ascii_lower(a[i]) != patcher::ascii_lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // A final break yields no extra empty line: "a", break, break gives `a` and one empty
        // line. The views point into `text`, which must outlive them.
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool is_entry_key(std::string_view view, const IniEntries& entries) {
    // Splits at the first `=`. A comment such as `;Key=3` does not match the entry `Key`, because
    // its own key is `;Key`.
    const std::size_t eq = view.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = trim(view.substr(0, eq));
    for (const auto& [entry_key, value] : entries) {
        if (equals_ignore_ascii_case(key, entry_key)) return true;
    }
    return false;
}

}  // namespace

IniEntries scalability_entries(GraphicsProfile profile) {
    IniEntries entries;
    for (auto group : k_groups) {
        int value = level(profile);
        // level() gives -1 for the handheld preset, so the value must be replaced here before it
        // is written.
        if (profile == GraphicsProfile::SteamDeck) value = is_steam_deck_high(group) ? 3 : 0;
        entries.emplace(fmt::format("sg.{}Quality", group), std::to_string(value));
    }
    // Kept out of k_groups because it holds a percentage, not a level; it brings the set to twelve
    // keys.
    entries.emplace("sg.ResolutionQuality", std::to_string(k_resolution[position(profile)]));
    return entries;
}

IniEntries game_section_entries(GraphicsProfile profile) {
    const bool steam_deck = profile == GraphicsProfile::SteamDeck;
    IniEntries entries;
    entries.emplace("Version", "5");
    entries.emplace("WaterGraphicsPreset", std::to_string(steam_deck ? 0 : level(profile)));
    entries.emplace("bCustomGraphicsQuality", steam_deck ? "true" : "false");
    for (auto key : k_overrides) entries.emplace(std::string(key), "-1");
    return entries;
}

std::string set_ini_section(std::string_view text, std::string_view section_name,
                            const IniEntries& entries) {
    const std::string_view brk = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string out;
    out.reserve(text.size() + 64 * entries.size());
    auto put_line = [&](std::string_view line) {
        out.append(line);
        out.append(brk);
    };
    auto put_entries = [&] {
        for (const auto& [key, value] : entries) put_line(fmt::format("{}={}", key, value));
    };

    bool in_section = false;
    bool inserted = false;
    for (std::string_view line : split_lines(text)) {
        const std::string_view view = line_view(line);
        // Blank lines give an empty view, on which front() and back() are undefined, so the size
        // is tested first.
        if (view.size() >= 2 && view.front() == '[' && view.back() == ']') {
            in_section = equals_ignore_ascii_case(view.substr(1, view.size() - 2), section_name);
            put_line(line);
            // A later section of the same name sets in_section again while `inserted` stays true,
            // so it loses its old keys and gets no new ones.
            if (in_section && !inserted) {
                put_entries();
                inserted = true;
            }
            continue;
        }
        if (in_section && is_entry_key(view, entries)) continue;
        put_line(line);
    }
    if (!inserted) {
        put_line(fmt::format("[{}]", section_name));
        put_entries();
    }
    return out;
}

std::string apply_profile_to_ini(std::string_view text, GraphicsProfile profile) {
    const std::string first =
        set_ini_section(text, k_scalability_section, scalability_entries(profile));
    return set_ini_section(first, k_game_section, game_section_entries(profile));
}

}  // namespace tirnel::graphics
