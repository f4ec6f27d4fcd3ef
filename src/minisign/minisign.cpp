/*
 * Reads minisign public keys and signatures from text and verifies data against them with
 * libsodium. Both decoders cut the text into lines, decode base64 lines of a fixed size and slice
 * the bytes into fields, stopping at the first fault. They do no cryptography, so a decoded
 * signature proves nothing until verify() has accepted it. That takes two Ed25519 checks, one over
 * the data or its hash and one over the signature and trusted comment.
 */
#include "minisign/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "minisign/base64.hpp"

namespace tirnel::minisign {

namespace {

// The final space belongs to the prefix: "trusted comment:x" is refused, and an empty comment
// still needs the space.
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

// The first `count` lines of text, or none when it has fewer.
std::optional<std::vector<std::string_view>> first_lines(std::string_view text, std::size_t count) {
    // The views point into text, which must outlive them.
    std::vector<std::string_view> lines;
    // Stops when text runs out, so "a\n" is one line, not two, and a last line without a line feed
    // still counts.
    while (lines.size() < count && !text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    if (lines.size() < count) return std::nullopt;
    return lines;
}

// The bytes of a base64 line that must decode to exactly `size` bytes.
std::expected<std::string, MinisignError> decode_line(std::string_view line, std::size_t size) {
    // Bad base64 and a wrong size give the same error; the detail in Base64Error is dropped.
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size) return std::unexpected(MinisignError::InvalidEncoding);
    return std::move(*bytes);
}

// There is no bounds check: offset + N must fit in bytes. The sizes demanded from decode_line
// ensure it, as 10 + 32 = 42 for a key and 10 + 64 = 74 for a signature.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::string_view bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), bytes.data() + offset, N);
    return out;
}

// sodium_init picks the fastest code for this processor; verification is
// correct without it, so its result only matters to the library itself.
void ensure_sodium() {
    // A function-local static is initialised once, even when several threads arrive together.
    [[maybe_unused]] static const int k_init = sodium_init();
}

}  // namespace

std::string_view minisign_error_name(MinisignError error) {
    switch (error) {
        case MinisignError::InvalidEncoding:
            return "InvalidEncoding";
        case MinisignError::InvalidSignature:
            return "InvalidSignature";
        case MinisignError::UnexpectedAlgorithm:
            return "UnexpectedAlgorithm";
        case MinisignError::UnexpectedKeyId:
            return "UnexpectedKeyId";
        case MinisignError::UnsupportedAlgorithm:
            return "UnsupportedAlgorithm";
    }
    return "InvalidEncoding";
}

std::expected<PublicKey, MinisignError> decode_public_key(std::string_view text) {
    const auto lines = first_lines(text, 2);
    if (!lines) return std::unexpected(MinisignError::InvalidEncoding);
    auto bin = decode_line((*lines)[1], 42);
    if (!bin) return std::unexpected(bin.error());
    // The spelling is not kept in PublicKey; the signature alone decides whether the data is
    // hashed.
    if (!bin->starts_with("Ed") && !bin->starts_with("ED")) {
        return std::unexpected(MinisignError::UnsupportedAlgorithm);
    }
    PublicKey key;
    key.key_id = take<8>(*bin, 2);
    key.key = take<32>(*bin, 10);
    return key;
}

std::expected<Signature, MinisignError> decode_signature(std::string_view text) {
    const auto lines = first_lines(text, 4);
    if (!lines) return std::unexpected(MinisignError::InvalidEncoding);
    auto bin = decode_line((*lines)[1], 74);
    if (!bin) return std::unexpected(bin.error());
    Signature sig;
    if (bin->starts_with("ED")) {
        sig.prehashed = true;
    } else if (bin->starts_with("Ed")) {
        sig.prehashed = false;
    } else {
        return std::unexpected(MinisignError::UnsupportedAlgorithm);
    }
    sig.key_id = take<8>(*bin, 2);
    sig.signature = take<64>(*bin, 10);

    // Looked at only after the algorithm, so an unknown algorithm is reported even when this line
    // is bad too.
    const std::string_view comment_line = (*lines)[2];
    if (!comment_line.starts_with(k_trusted_prefix)) {
        return std::unexpected(MinisignError::InvalidEncoding);
    }
    // Copied, because the view would dangle once the caller's text is gone.
    sig.trusted_comment = std::string(comment_line.substr(k_trusted_prefix.size()));

    auto global = decode_line((*lines)[3], 64);
    if (!global) return std::unexpected(global.error());
    sig.global_signature = take<64>(*global, 0);
    return sig;
}

std::expected<void, MinisignError> verify(const PublicKey& key, std::span<const std::byte> data,
                                          const Signature& signature, bool allow_legacy) {
    if (signature.key_id != key.key_id) return std::unexpected(MinisignError::UnexpectedKeyId);
    if (!signature.prehashed && !allow_legacy) {
        return std::unexpected(MinisignError::UnexpectedAlgorithm);
    }
    ensure_sodium();

    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_len = data.size();
    // Declared outside the branch because message points to it until the check below.
    unsigned char digest[64];
    if (signature.prehashed) {
        // The null key of length 0 selects the unkeyed hash, and 64 bytes of output make it
        // BLAKE2b-512. Both must match what the signer used.
        if (crypto_generichash(digest, sizeof digest, message, message_len, nullptr, 0) != 0) {
            return std::unexpected(MinisignError::InvalidSignature);
        }
        message = digest;
        message_len = sizeof digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_len,
                                    key.key.data()) != 0) {
        return std::unexpected(MinisignError::InvalidSignature);
    }

    // The global signature binds the trusted comment to this signature.
    std::vector<unsigned char> global_message(signature.signature.begin(),
                                              signature.signature.end());
    // The layout is the 64 raw signature bytes, then the comment without prefix or line end, so
    // "a: b" makes 68 bytes. One byte more or another order fails the check.
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return std::unexpected(MinisignError::InvalidSignature);
    }
    return {};
}

}  // namespace tirnel::minisign
