// The decoder of the game's settings file on any bytes. After the UTF-16
// mark FF FE: an odd count is refused, a lone surrogate is refused exactly
// when the units hold one, and otherwise the text is UTF-8 that encodes back
// to the very same units. Without the mark: the bytes are the text when they
// are UTF-8, else the refusal names the fault's place, which starts the first
// invalid byte. Every UTF-8 text, given the mark and encoded as UTF-16,
// decodes back to itself.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "graphics/settings_file.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/utf8.hpp"

namespace {

using tirnel::graphics::decode_settings_text;
using tirnel::patcher::is_valid_utf8;

constexpr std::string_view k_mark = "\xFF\xFE";

char16_t unit(std::string_view bytes, std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
}

bool has_lone_surrogate(std::string_view units) {
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const char16_t u = unit(units, i);
        if (u < 0xD800 || u > 0xDFFF) continue;
        if (u >= 0xDC00) return true;
        if (i + 3 >= units.size()) return true;
        const char16_t low = unit(units, i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return true;
        i += 2;
    }
    return false;
}

// UTF-16 LE of valid UTF-8 text.
std::string to_utf16(std::string_view text) {
    std::string out;
    const auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (const char32_t c : tirnel::fuzz::code_points(text)) {
        if (c < 0x10000) {
            put(c);
        } else {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

void check_utf16(std::string_view bytes) {
    const std::string_view units = bytes.substr(2);
    const auto text = decode_settings_text(bytes);
    if (units.size() % 2 != 0) {
        FUZZ_CHECK(!text && text.error().display() == "Invalid UTF-16 game settings",
                   "an odd count of UTF-16 bytes gives {}", text ? "a text" : text.error().debug());
        return;
    }
    if (has_lone_surrogate(units)) {
        FUZZ_CHECK(!text && text.error().display() == "invalid utf-16: lone surrogate found",
                   "a lone surrogate gives {}", text ? "a text" : text.error().debug());
        return;
    }
    FUZZ_CHECK(text.has_value(), "well-formed UTF-16 refused: {}", text.error().debug());
    FUZZ_CHECK(is_valid_utf8(*text), "the decoded text is not UTF-8");
    FUZZ_CHECK(to_utf16(*text) == units, "the decoded text encodes to other units");
}

void check_utf8(std::string_view bytes) {
    const auto text = decode_settings_text(bytes);
    if (is_valid_utf8(bytes)) {
        FUZZ_CHECK(text && *text == bytes, "UTF-8 settings decode to something else");
        const auto wide = decode_settings_text(std::string(k_mark) + to_utf16(bytes));
        FUZZ_CHECK(wide && *wide == bytes, "the text as UTF-16 decodes to something else");
        return;
    }
    FUZZ_CHECK(!text && text.error().is<tirnel::patcher::PatchError::Other>(),
               "invalid UTF-8 settings give {}", text ? "a text" : text.error().debug());
    const std::string message = text.error().display();
    std::size_t length = 0, index = 0;
    char tail = 0;
    if (std::sscanf(message.c_str(), "invalid utf-8 sequence of %zu bytes from index %zu%c",
                    &length, &index, &tail) == 2) {
        FUZZ_CHECK(length >= 1 && length <= 3 && index + length <= bytes.size() &&
                       !is_valid_utf8(bytes.substr(index, length)),
                   "{} for a fault that is not there", message);
    } else {
        FUZZ_CHECK(std::sscanf(message.c_str(), "incomplete utf-8 byte sequence from index %zu%c",
                               &index, &tail) == 1,
                   "a message of another form: {}", message);
        FUZZ_CHECK(bytes.size() - index <= 3, "{} with {} bytes left", message,
                   bytes.size() - index);
    }
    FUZZ_CHECK(index < bytes.size() && is_valid_utf8(bytes.substr(0, index)),
               "{}: the bytes before the index are not valid", message);
    // The index is the first fault: the character that starts there is not whole.
    FUZZ_CHECK(!is_valid_utf8(bytes.substr(0, index + 4)), "{} names no fault", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = tirnel::fuzz::as_text(data, size);
    if (bytes.starts_with(k_mark)) {
        check_utf16(bytes);
    } else {
        check_utf8(bytes);
    }
    return 0;
}
