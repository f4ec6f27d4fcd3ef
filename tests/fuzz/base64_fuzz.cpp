// The strict base64 decoder (update keys and signatures) on any input:
// decode(encode(bytes)) gives the bytes back; a text is accepted exactly when
// libsodium's strict decoder (standard alphabet, padding required, no stray
// bits) accepts it, with the same bytes; an accepted text is the one and only
// spelling of its bytes; an error names a byte of the input.

#include <sodium.h>

#include <algorithm>
#include <string>

#include "fuzz_check.hpp"
#include "minisign/base64.hpp"

namespace {

using tirnel::minisign::Base64Error;
using tirnel::minisign::decode_base64;

std::string encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// libsodium's decoder with nothing ignored: the whole text must be base64.
std::optional<std::string> sodium_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

void check_error(std::string_view text, const Base64Error& e) {
    switch (e.kind) {
        case Base64Error::Kind::InvalidByte:
        case Base64Error::Kind::InvalidLastSymbol:
            FUZZ_CHECK(
                e.offset < text.size() && static_cast<unsigned char>(text[e.offset]) == e.byte,
                "{} does not name a byte of the input", e.debug());
            break;
        case Base64Error::Kind::InvalidLength:
            FUZZ_CHECK(e.length == text.size(), "{} for an input of {} bytes", e.debug(),
                       text.size());
            break;
        case Base64Error::Kind::InvalidPadding:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tirnel::fuzz::as_text(data, size);

    const std::string encoded = encode(input);
    const auto round = decode_base64(encoded);
    FUZZ_CHECK(round.has_value(), "the encoding of the input does not decode: {}",
               round.error().debug());
    FUZZ_CHECK(*round == input, "decode(encode(x)) differs from x");

    const auto decoded = decode_base64(input);
    if (!decoded) check_error(input, decoded.error());
    // libsodium 1.0.18 reads every byte from 0x80 up as "/", so it is a
    // witness for ASCII texts only; no such byte is in the alphabet.
    const bool ascii = std::all_of(input.begin(), input.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        FUZZ_CHECK(!decoded && decoded.error().kind == Base64Error::Kind::InvalidByte,
                   "a text with a byte outside ASCII gives {}",
                   decoded ? std::string("ok") : decoded.error().debug());
        return 0;
    }
    const auto oracle = sodium_decode(input);
    FUZZ_CHECK(decoded.has_value() == oracle.has_value(), "libsodium {} the text, we say {}",
               oracle ? "accepts" : "refuses",
               decoded ? std::string("ok") : decoded.error().debug());
    if (!decoded) return 0;
    FUZZ_CHECK(*decoded == *oracle, "libsodium decodes other bytes");
    FUZZ_CHECK(encode(*decoded) == input, "an accepted text is not the canonical spelling");
    return 0;
}
