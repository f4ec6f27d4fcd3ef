#include "minisign/utf8.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tirnel::minisign {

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

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The code point of the valid UTF-8 sequence of width n at p.
char32_t decode_at(const unsigned char* p, std::size_t n) {
    if (n == 1) return p[0];
    char32_t c = p[0] & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3f);
    return c;
}

}  // namespace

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

std::string Utf8Error::debug() const {
    std::string out = "Utf8Error { bytes: [";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{}", static_cast<unsigned char>(bytes[i]));
    }
    out += fmt::format("], valid_up_to: {}, error_len: ", valid_up_to);
    out += error_len ? fmt::format("Some({})", *error_len) : std::string("None");
    out += " }";
    return out;
}

std::expected<std::string, Utf8Error> require_utf8(std::string bytes) {
    const auto fault = find_utf8_fault(bytes);
    if (!fault) return bytes;
    return std::unexpected(Utf8Error{std::move(bytes), fault->valid_up_to, fault->error_len});
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const std::size_t w = lead_of(p[begin]).width;
        if (w == 0 || begin + w > end || !is_unicode_whitespace(decode_at(p + begin, w))) break;
        begin += w;
    }
    while (end > begin) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (p[start] & 0xc0) == 0x80) --start;
        const std::size_t w = end - start;
        if (lead_of(p[start]).width != w || !is_unicode_whitespace(decode_at(p + start, w))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tirnel::minisign
