#include "patcher/utf8.hpp"

namespace tirnel::patcher {

namespace {

// The range the second byte of a sequence may take after lead byte b; later
// continuation bytes are always 0x80..0xBF. These ranges rule out overlong
// forms, surrogates and values above U+10FFFF.
struct Lead {
    std::size_t width;  // 0 for a byte that cannot start a character
    unsigned char second_lo, second_hi;
};

Lead lead_of(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
    if (b == 0xe0) return {3, 0xa0, 0xbf};
    if (b == 0xed) return {3, 0x80, 0x9f};
    if (b >= 0xe1 && b <= 0xef) return {3, 0x80, 0xbf};
    if (b == 0xf0) return {4, 0x90, 0xbf};
    if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
    if (b == 0xf4) return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

}  // namespace

std::size_t utf8_lead_width(unsigned char b) {
    return lead_of(b).width;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const Lead lead = lead_of(p[i]);
        if (lead.width == 0) return Utf8Fault{i, 1};
        for (std::size_t k = 1; k < lead.width; ++k) {
            if (i + k >= n) return Utf8Fault{i, std::nullopt};
            const unsigned char lo = k == 1 ? lead.second_lo : 0x80;
            const unsigned char hi = k == 1 ? lead.second_hi : 0xbf;
            // The invalid sequence is the part that could still have begun a
            // character: the lead and the continuation bytes before this one.
            if (p[i + k] < lo || p[i + k] > hi) return Utf8Fault{i, k};
        }
        i += lead.width;
    }
    return std::nullopt;
}

}  // namespace tirnel::patcher
