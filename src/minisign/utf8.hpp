#pragma once
// UTF-8 checks for decoded key and signature texts, and trimming of Unicode
// white space around them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/utf8.hpp"

namespace tirnel::minisign {

// Bytes that are not UTF-8: the bytes themselves, how many of them form a
// valid beginning, and the length of the invalid sequence found there (none
// when the input ends inside a character).
struct Utf8Error {
    std::string bytes;
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;

    bool operator==(const Utf8Error&) const = default;

    // Utf8Error { bytes: [104, 255], valid_up_to: 1, error_len: Some(1) }
    std::string debug() const;
};

using patcher::find_utf8_fault;
using patcher::Utf8Fault;

// bytes back when they are UTF-8, else the error that owns them.
std::expected<std::string, Utf8Error> require_utf8(std::string bytes);

// text without the Unicode white space (White_Space property: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) at either end. text must be UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tirnel::minisign
