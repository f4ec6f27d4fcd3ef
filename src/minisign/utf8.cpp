/*
 * Turns a UTF-8 fault into an error that owns the refused bytes, and trims Unicode white space by
 * whole characters from both ends of a text. The trimmed result is a view into the input, which
 * must outlive it.
 */
#include "minisign/utf8.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tirnel::minisign {

namespace {

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The code point of the valid UTF-8 sequence of width n at p.
char32_t decode_at(const unsigned char* p, std::size_t n) {
    if (n == 1) return p[0];
    // The shift strips the length marker from the lead byte. For C2 A0, n is 2 and the mask 0x1f
    // leaves 0x02; adding six bits, 0x20, gives 0xa0.
    char32_t c = p[0] & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3f);
    return c;
}

}  // namespace

std::string Utf8Error::debug() const {
    std::string out = "Utf8Error { bytes: [";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        // Without the cast fmt would print a character instead of a number.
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
        const std::size_t w = patcher::utf8_lead_width(p[begin]);
        // The first two tests keep decode_at inside the text.
        if (w == 0 || begin + w > end || !is_unicode_whitespace(decode_at(p + begin, w))) break;
        begin += w;
    }
    while (end > begin) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (p[start] & 0xc0) == 0x80) --start;
        // For E3 80 80, U+3000, start stops at E3 and w is 3, which must equal the width the lead
        // byte announces.
        const std::size_t w = end - start;
        if (patcher::utf8_lead_width(p[start]) != w ||
            !is_unicode_whitespace(decode_at(p + start, w)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tirnel::minisign
