#include "platform/ntfs_names.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/utf8.hpp"

namespace tirnel::platform {

namespace {

// The units first, first + stride, ... (count of them) map to unit + delta.
struct Run {
    std::uint16_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

constexpr Run k_runs[] = {
#include "platform/ntfs_upcase_table.inc"
};

// One code point from the front of text, which it leaves after that point;
// an invalid byte (or sequence cut short) is U+FFFD and is consumed alone.
std::uint32_t next_code_point(std::string_view& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t width = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        width = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        width = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        width = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        width = 4, cp = lead & 0x07, least = 0x10000;
    }
    bool valid = width != 0 && width <= text.size();
    for (std::size_t i = 1; valid && i < width; ++i) {
        valid = (byte(i) & 0xC0) == 0x80;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (!valid || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        text.remove_prefix(1);
        return 0xFFFD;
    }
    text.remove_prefix(width);
    return cp;
}

}  // namespace

char16_t ntfs_upcase(char16_t unit) {
    // The last run that starts at or before the unit.
    const auto after = std::upper_bound(std::begin(k_runs), std::end(k_runs), unit,
                                        [](char16_t u, const Run& run) { return u < run.first; });
    if (after == std::begin(k_runs)) return unit;
    const Run& run = *std::prev(after);
    const std::uint32_t offset = unit - run.first;
    if (offset % run.stride != 0 || offset / run.stride >= run.count) return unit;
    return static_cast<char16_t>(unit + run.delta);
}

std::string ntfs_name_key(std::string_view utf8) {
    std::string key;
    key.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::uint32_t cp = next_code_point(utf8);
        // No BMP unit maps outside the BMP, and surrogates map to themselves:
        // mapping code points is mapping code units.
        append_utf8(key, cp < 0x10000 ? ntfs_upcase(static_cast<char16_t>(cp)) : cp);
    }
    return key;
}

}  // namespace tirnel::platform
