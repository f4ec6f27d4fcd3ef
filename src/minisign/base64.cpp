/*
 * Decodes base64 in one pass, shifting six bits per symbol into an accumulator and emitting a byte
 * as soon as eight are there. A bad byte or misplaced padding ends the scan at once; symbol count,
 * padding and left-over bits are checked after it, in that order.
 */
#include "minisign/base64.hpp"

#include <fmt/format.h>

namespace tirnel::minisign {

namespace {

// Gives -1 for a byte outside the alphabet. That includes '=', which decode_base64 handles before
// it calls this.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

Base64Error invalid_byte(std::size_t offset, unsigned char byte) {
    return {.kind = Base64Error::Kind::InvalidByte, .offset = offset, .byte = byte};
}

}  // namespace

std::string Base64Error::debug() const {
    switch (kind) {
        case Kind::InvalidByte:
            return fmt::format("InvalidByte({}, {})", offset, byte);
        case Kind::InvalidLength:
            return fmt::format("InvalidLength({})", length);
        case Kind::InvalidLastSymbol:
            return fmt::format("InvalidLastSymbol({}, {})", offset, byte);
        case Kind::InvalidPadding:
            return "InvalidPadding";
    }
    return "InvalidPadding";
}

std::expected<std::string, Base64Error> decode_base64(std::string_view text) {
    constexpr std::size_t k_none = static_cast<std::size_t>(-1);
    std::string out;
    out.reserve(text.size() / 4 * 3);

    std::size_t symbols = 0;
    std::size_t first_pad = k_none;
    std::size_t last_offset = 0;
    unsigned char last_symbol = 0;
    unsigned acc = 0;  // bits not yet emitted, lowest `bits` bits
    unsigned bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding can only fill the last two places of a group of four.
            if (i % 4 < 2) return std::unexpected(invalid_byte(i, c));
            // Only the first '=' is kept, as a later symbol is blamed on it: "Zm9=v" fails at
            // offset 3, not 4.
            if (first_pad == k_none) first_pad = i;
            continue;
        }
        // Anything after padding makes that padding the fault.
        if (first_pad != k_none) return std::unexpected(invalid_byte(first_pad, '='));
        const int v = symbol_value(c);
        if (v < 0) return std::unexpected(invalid_byte(i, c));
        ++symbols;
        last_offset = i;
        last_symbol = c;
        // At most 12 bits are pending here, so the mask sheds only bits already emitted.
        acc = ((acc << 6) | static_cast<unsigned>(v)) & 0xffffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xffu));
        }
    }

    // Padding cannot follow a lone symbol (that was an invalid byte above), so
    // here the input is all symbols.
    if (symbols % 4 == 1) {
        // Five symbols hold 30 bits: three bytes and six bits over, too few for a fourth.
        return std::unexpected(
            Base64Error{.kind = Base64Error::Kind::InvalidLength, .length = text.size()});
    }
    // A multiple of four also proves the number of '=' right: two left-over symbols need two,
    // three need one.
    if (text.size() % 4 != 0) {
        return std::unexpected(Base64Error{.kind = Base64Error::Kind::InvalidPadding});
    }
    // "Zh==" leaves the four bits 0001 after its byte and fails, while "Zg==" leaves 0000. Whole
    // groups leave no bits, so the mask is 0 and they pass.
    if ((acc & ((1u << bits) - 1)) != 0) {
        return std::unexpected(Base64Error{.kind = Base64Error::Kind::InvalidLastSymbol,
                                           .offset = last_offset,
                                           .byte = last_symbol});
    }
    return out;
}

}  // namespace tirnel::minisign
