#pragma once
// Strict base64: the standard alphabet of RFC 4648 ("+" and "/"), "=" padding
// required and canonical, and no stray bits in the last symbol. Every text has
// exactly one accepted spelling, so a key or signature cannot be altered in
// its encoding without the decode failing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tirnel::minisign {

struct Base64Error {
    enum class Kind {
        InvalidByte,        // a byte outside the alphabet, or "=" where padding cannot be
        InvalidLength,      // one symbol too many for a whole number of bytes
        InvalidLastSymbol,  // the last symbol carries bits that no byte takes
        InvalidPadding,     // padding missing or incomplete
    };
    Kind kind = Kind::InvalidPadding;
    std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol: where the byte is
    std::uint8_t byte = 0;   // InvalidByte, InvalidLastSymbol: its value
    std::size_t length = 0;  // InvalidLength: the length of the input

    bool operator==(const Base64Error&) const = default;

    // InvalidByte(3, 36), InvalidLength(5), InvalidLastSymbol(2, 66), InvalidPadding
    std::string debug() const;
};

// The bytes that text encodes. Errors are found scanning from the start: the
// first bad byte wins, then the length, the padding and the last symbol.
std::expected<std::string, Base64Error> decode_base64(std::string_view text);

}  // namespace tirnel::minisign
