/*
 * Converts the raw bytes of the settings file to UTF-8 text. The two leading bytes decide the
 * route: UTF-16 is rebuilt character by character, while other input is checked and then copied
 * unchanged, or refused with the place of the fault.
 */
#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "graphics/settings_file.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/utf8.hpp"

namespace tirnel::graphics {

namespace {

patcher::Result<std::string> decode_utf16le(std::string_view units) {
    if (units.size() % 2 != 0)
        return std::unexpected(patcher::other_error("Invalid UTF-16 game settings"));
    auto unit_at = [&](std::size_t i) {
        // The low byte comes first. The casts to unsigned char keep bytes from 0x80 up from being
        // sign-extended over the high byte.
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
        // The pair branch below consumes the low surrogate behind a high one, so a low surrogate
        // met here has no partner.
        if (u >= 0xDC00 && u <= 0xDFFF) return lone();
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= units.size()) return lone();
            const char16_t low = unit_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return lone();
            patcher::append_utf8(
                out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            // Skips the second half of the pair; the loop's own step covers the first.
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
    if (const auto fault = patcher::find_utf8_fault(bytes)) {
        // Without an error length the text ended inside a character, so the message can give just
        // the index.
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
