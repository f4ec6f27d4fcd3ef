#pragma once
// Where bytes stop being UTF-8, for the errors that name the place: the
// length of the valid beginning and the length of the invalid sequence found
// there.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tirnel::patcher {

// error_len is none when the bytes end inside a character. The invalid
// sequence is the part that could still have begun a character: the lead and
// the continuation bytes before the one that broke it.
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;
};

// None when all of bytes is UTF-8. Overlong forms, surrogates and values above
// U+10FFFF are invalid.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The length of the character that byte b begins; 0 when b begins none.
std::size_t utf8_lead_width(unsigned char b);

}  // namespace tirnel::patcher
