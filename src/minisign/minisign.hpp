#pragma once
// Minisign public keys and signatures: decoding from their text form and
// verification with Ed25519 (over the BLAKE2b-512 hash of the data for
// prehashed signatures). All on in-memory data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tirnel::minisign {

enum class MinisignError {
    InvalidEncoding,       // missing line, bad base64, wrong length, no trusted comment prefix
    InvalidSignature,      // the signature or the global signature does not verify
    UnexpectedAlgorithm,   // a plain signature where only prehashed ones are allowed
    UnexpectedKeyId,       // the signature names another key
    UnsupportedAlgorithm,  // an algorithm other than "Ed" or "ED"
};

// The name alone, which is also the error's debug form: "InvalidSignature".
std::string_view minisign_error_name(MinisignError error);

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": signs BLAKE2b-512(data); "Ed": signs data itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted_comment
};

// Lines end at a line feed; a carriage return before it is dropped.
//
// A public key: an untrusted comment line (ignored), then a line of base64 of
// 42 bytes: "Ed" (or "ED"), the key id, the Ed25519 key.
std::expected<PublicKey, MinisignError> decode_public_key(std::string_view text);

// A signature: an untrusted comment line (ignored); base64 of 74 bytes: "Ed"
// or "ED", the key id, the signature; "trusted comment: " and its text;
// base64 of the 64-byte global signature. Lines after the fourth are ignored.
std::expected<Signature, MinisignError> decode_signature(std::string_view text);

// Checks, in this order: the key id (before any signature arithmetic), the
// algorithm (plain "Ed" signatures only when allow_legacy), the signature over
// the data, the global signature over the signature and trusted comment.
std::expected<void, MinisignError> verify(const PublicKey& key, std::span<const std::byte> data,
                                          const Signature& signature, bool allow_legacy = false);

}  // namespace tirnel::minisign
