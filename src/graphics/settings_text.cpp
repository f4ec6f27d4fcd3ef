#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "graphics/settings_file.hpp"
#include "patcher/json_reader.hpp"

namespace tirnel::graphics {

namespace {

struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;  // none: the input ended inside a sequence
};

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The first fault of text as UTF-8, none when all of it is valid. The length
// of a bad sequence counts the bytes that were accepted before the one that
// broke it, so a truncated three-byte form followed by ASCII is 2 bytes.
std::optional<Utf8Fault> first_utf8_fault(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        const auto first = static_cast<unsigned char>(text[i]);
        if (first < 0x80) {
            ++i;
            continue;
        }
        auto incomplete = [&] { return Utf8Fault{start, std::nullopt}; };
        auto invalid = [&](std::size_t len) { return Utf8Fault{start, len}; };
        std::size_t width = 0;
        if (first >= 0xC2 && first <= 0xDF)
            width = 2;
        else if (first >= 0xE0 && first <= 0xEF)
            width = 3;
        else if (first >= 0xF0 && first <= 0xF4)
            width = 4;
        else
            return invalid(1);
        if (i + 1 >= n) return incomplete();
        const auto second = static_cast<unsigned char>(text[i + 1]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (first == 0xE0)
            lo = 0xA0;
        else if (first == 0xED)
            hi = 0x9F;
        else if (first == 0xF0)
            lo = 0x90;
        else if (first == 0xF4)
            hi = 0x8F;
        if (second < lo || second > hi) return invalid(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete();
            if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

patcher::Result<std::string> decode_utf16le(std::string_view units) {
    if (units.size() % 2 != 0)
        return std::unexpected(patcher::other_error("Invalid UTF-16 game settings"));
    auto unit_at = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(units[i]) |
                                     (static_cast<unsigned char>(units[i + 1]) << 8));
    };
    const auto lone = [] {
        return std::unexpected(patcher::other_error("invalid utf-16: lone surrogate found"));
    };
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); i += 2) {
        const char16_t u = unit_at(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return lone();
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= units.size()) return lone();
            const char16_t low = unit_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return lone();
            patcher::append_utf8(
                out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            i += 2;
            continue;
        }
        patcher::append_utf8(out, u);
    }
    return out;
}

}  // namespace

patcher::Result<std::string> decode_settings_text(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return decode_utf16le(bytes.substr(2));
    }
    if (const auto fault = first_utf8_fault(bytes)) {
        if (!fault->error_len) {
            return std::unexpected(patcher::PatchError::other(
                fmt::format("incomplete utf-8 byte sequence from index {}", fault->valid_up_to)));
        }
        return std::unexpected(patcher::PatchError::other(
            fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault->error_len,
                        fault->valid_up_to)));
    }
    return std::string(bytes);
}

}  // namespace tirnel::graphics
