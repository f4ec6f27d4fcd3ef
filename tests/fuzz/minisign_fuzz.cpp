// The minisign key and signature decoders and the update key lookup in the
// application configuration, on any input. What decodes is rebuilt into its
// text form and must decode to the same value; an accepted key or signature
// line is the canonical base64 of its bytes; verification never accepts a
// signature made by no key. A real signature over the input, made here,
// verifies through the decoders, and fails once the data changes.

#include <sodium.h>

#include <array>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "minisign/base64.hpp"
#include "minisign/minisign.hpp"
#include "minisign/verify_launcher.hpp"
#include "patcher/json_reader.hpp"

namespace {

using namespace tirnel::minisign;

std::string encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& a) {
    return {reinterpret_cast<const char*>(a.data()), N};
}

// Line `index` as the decoders cut it: up to a line feed, one carriage
// return before it dropped.
std::string_view line_of(std::string_view text, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) text.remove_prefix(text.find('\n') + 1);
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool same(const Signature& a, const Signature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

std::string signature_text(const Signature& s, std::string_view eol) {
    const std::string bin = std::string(s.prehashed ? "ED" : "Ed") +
                            std::string(bytes_of(s.key_id)) + std::string(bytes_of(s.signature));
    return fmt::format("untrusted comment: rebuilt{}{}{}trusted comment: {}{}{}{}", eol,
                       encode(bin), eol, s.trusted_comment, eol,
                       encode(bytes_of(s.global_signature)), eol);
}

struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    KeyId key_id{1, 2, 3, 4, 5, 6, 7, 8};

    Signer() {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }

    PublicKey key() const {
        PublicKey k;
        k.key_id = key_id;
        std::copy(public_key.begin(), public_key.end(), k.key.begin());
        return k;
    }

    std::array<std::uint8_t, 64> sign(std::string_view message) const {
        std::array<std::uint8_t, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key.data());
        return sig;
    }
};

const Signer& signer() {
    static const Signer s;
    return s;
}

void check_key(std::string_view input) {
    const auto key = decode_public_key(input);
    if (!key) return;
    const std::string body = std::string(bytes_of(key->key_id)) + std::string(bytes_of(key->key));
    const std::string_view line = line_of(input, 1);
    FUZZ_CHECK(line == encode("Ed" + body) || line == encode("ED" + body),
               "accepted key line {} is not the canonical base64 of its key", line);
    const auto again = decode_public_key("untrusted comment: rebuilt\n" + encode("Ed" + body));
    FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key,
               "a rebuilt key decodes differently");
}

void check_signature(std::string_view input) {
    const auto sig = decode_signature(input);
    if (!sig) return;
    FUZZ_CHECK(sig->trusted_comment.find('\n') == std::string::npos,
               "a trusted comment holds a line feed");
    const std::string text = signature_text(*sig, "\r\n");
    FUZZ_CHECK(line_of(input, 1) == line_of(text, 1) && line_of(input, 3) == line_of(text, 3),
               "accepted signature lines are not the canonical base64 of their bytes");
    const auto again = decode_signature(text);
    FUZZ_CHECK(again && same(*again, *sig), "a rebuilt signature decodes differently");

    // Whatever the signature says, only the one who holds the secret key can
    // make it verify, and nobody signed this input.
    PublicKey key = signer().key();
    key.key_id = sig->key_id;
    const auto data = std::as_bytes(std::span(input.data(), input.size()));
    const auto verified = verify(key, data, *sig, true);
    FUZZ_CHECK(!verified, "a signature nobody made verifies");
    const auto strict = verify(key, data, *sig);
    FUZZ_CHECK(!strict, "a signature nobody made verifies");
    if (!sig->prehashed)
        FUZZ_CHECK(strict.error() == MinisignError::UnexpectedAlgorithm,
                   "a plain signature gives {}", minisign_error_name(strict.error()));
}

// A real prehashed signature over the input, with a trusted comment from the
// input's first line: through the text form and the decoders it verifies,
// and a changed byte of data or comment breaks it.
void check_real_signature(std::string_view input) {
    const Signer& s = signer();
    std::string comment(input.substr(0, std::min<std::size_t>(input.find('\n'), 64)));
    // A comment ending in a carriage return would lose it to the line rule.
    while (comment.ends_with('\r')) comment.pop_back();
    Signature sig;
    sig.key_id = s.key_id;
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    sig.signature = s.sign({reinterpret_cast<const char*>(digest), sizeof digest});
    sig.trusted_comment = comment;
    sig.global_signature = s.sign(std::string(bytes_of(sig.signature)) + comment);

    const auto decoded = decode_signature(signature_text(sig, "\n"));
    FUZZ_CHECK(decoded && same(*decoded, sig), "a real signature does not decode as made");
    const auto data = std::as_bytes(std::span(input.data(), input.size()));
    const auto ok = verify(s.key(), data, *decoded);
    FUZZ_CHECK(ok.has_value(), "a real signature fails with {}", minisign_error_name(ok.error()));

    std::string changed(input);
    changed.push_back('x');
    const auto bad =
        verify(s.key(), std::as_bytes(std::span(changed.data(), changed.size())), *decoded);
    FUZZ_CHECK(!bad && bad.error() == MinisignError::InvalidSignature,
               "changed data does not give InvalidSignature");
    Signature other_comment = *decoded;
    other_comment.trusted_comment += "x";
    const auto bad_comment = verify(s.key(), data, other_comment);
    FUZZ_CHECK(!bad_comment && bad_comment.error() == MinisignError::InvalidSignature,
               "a changed trusted comment does not give InvalidSignature");
}

// The configuration lookup reads a whole JSON document: a JSON error names a
// place inside it, and anything else means the document was well-formed.
void check_config(std::string_view input) {
    const auto key = updater_public_key_text(input);
    if (!key) {
        if (const auto* json = std::get_if<tirnel::patcher::JsonError>(&key.error().value)) {
            tirnel::fuzz::check_reader_error(input, *json);
            return;
        }
    }
    FUZZ_CHECK(tirnel::fuzz::json_depth(input) <= tirnel::patcher::JsonReader::k_max_depth,
               "accepted a configuration {} levels deep", tirnel::fuzz::json_depth(input));
    tirnel::patcher::JsonReader syntax(input);
    auto well_formed = syntax.skip_value();
    if (well_formed) well_formed = syntax.finish();
    FUZZ_CHECK(well_formed.has_value(), "read a key from a malformed configuration: {}",
               well_formed.error().display());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tirnel::fuzz::as_text(data, size);
    check_key(input);
    check_signature(input);
    check_config(input);
    // Signing costs far more than decoding: one input in eight, by length.
    if (size % 8 == 0) check_real_signature(input);
    return 0;
}
