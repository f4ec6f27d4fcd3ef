/*
 * Tests decoding and verification with key pairs made on the spot, where TestKey plays the signer
 * and lays out its texts as the decoders expect them. check() takes a key text and a signature
 * text through both decoders into verify(), so a test can name one expected error whichever stage
 * it comes from. Constructing a TestKey also initialises libsodium, so the tests that sign or
 * encode make a key first.
 */
#include "minisign/minisign.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

namespace tirnel::minisign {
namespace {

// Encodes in the variant decode_base64 accepts. The buffer has one place more for the NUL, cut off
// at the end: 42 bytes need 57 places for 56 characters.
std::string b64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

// The length is passed because keys and signatures may contain zero bytes, where a C string would
// end.
std::string bytes_of(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A key pair made here, with texts in the minisign layout.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id;

    // The id is one character repeated eight times and does not depend on the key pair, so a test
    // picks ids that match or differ.
    explicit TestKey(char id_byte) : id(8, id_byte) {
        // sodium_init returns 1 when it has already run, so only a negative result is a failure
        // and each key can call it. ADD_FAILURE is used because a fatal assertion cannot return
        // from a constructor.
        if (sodium_init() < 0) ADD_FAILURE() << "sodium_init";
        crypto_sign_keypair(pk, sk);
    }

    std::string public_text(std::string_view algorithm = "Ed") const {
        return "untrusted comment: test key\n" +
               b64(std::string(algorithm) + id + bytes_of(pk, 32)) + "\n";
    }

    std::string sign(std::string_view raw) const {
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(raw.data()),
                             raw.size(), sk);
        return bytes_of(sig, 64);
    }

    // A signature text over data; prehashed unless legacy.
    std::string signature_text(std::string_view data, bool prehashed = true,
                               std::string_view trusted = "timestamp:1 file:x") const {
        // Holds what is really signed: the data itself or, when prehashed, its 64-byte digest, the
        // same choice that verify() makes.
        std::string message(data);
        if (prehashed) {
            unsigned char digest[64];
            crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
            message = bytes_of(digest, 64);
        }
        const std::string sig = sign(message);
        // Signs the raw signature bytes followed by the comment, in the order in which verify()
        // joins them, not their base64 form.
        const std::string global = sign(sig + std::string(trusted));
        return "untrusted comment: signature\n" + b64((prehashed ? "ED" : "Ed") + id + sig) +
               "\ntrusted comment: " + std::string(trusted) + "\n" + b64(global) + "\n";
    }
};

std::span<const std::byte> as_data(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

// The key is decoded first, so its error hides one in the signature text.
std::expected<void, MinisignError> check(const std::string& key_text, std::string_view data,
                                         const std::string& sig_text, bool legacy = false) {
    const auto key = decode_public_key(key_text);
    if (!key) return std::unexpected(key.error());
    const auto sig = decode_signature(sig_text);
    if (!sig) return std::unexpected(sig.error());
    return verify(*key, as_data(data), *sig, legacy);
}

TEST(Minisign, ValidPrehashedSignatureVerifies) {
    const TestKey key('a');
    const std::string data = "installer bytes";
    EXPECT_TRUE(check(key.public_text(), data, key.signature_text(data)).has_value());
    // "ED" as the key's algorithm, CR LF line ends and an empty trusted comment.
    std::string crlf = key.signature_text(data, true, "");
    // After the insert the line feed sits at at + 1, so the search goes on from at + 2; starting
    // at at + 1 would find the same one for ever.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
        crlf.insert(at, "\r");
    }
    EXPECT_TRUE(check(key.public_text("ED"), data, crlf).has_value());
    EXPECT_TRUE(check(key.public_text(), "", key.signature_text("")).has_value());
    // The comment has a colon and space of its own, which must survive: only the fixed prefix is
    // cut.
    const auto sig = decode_signature(key.signature_text(data, true, "a: b"));
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(sig->prehashed);
    EXPECT_EQ(sig->trusted_comment, "a: b");
}

TEST(Minisign, VerificationFailures) {
    const TestKey key('a');
    const TestKey other('b');
    const std::string data = "installer bytes";
    const std::string sig = key.signature_text(data);

    EXPECT_EQ(check(key.public_text(), "installer bytez", sig).error(),
              MinisignError::InvalidSignature);
    // Key and id agree here, but the signature covers "other", so it is the check over the data
    // that fails.
    EXPECT_EQ(check(other.public_text(), data, other.signature_text("other")).error(),
              MinisignError::InvalidSignature);

    // The data and its signature stay as they were, so the first check passes and only the global
    // one can fail.
    std::string comment_changed = sig;
    comment_changed.replace(comment_changed.find("file:x"), 6, "file:y");
    EXPECT_EQ(check(key.public_text(), data, comment_changed).error(),
              MinisignError::InvalidSignature);

    // A global signature made by the key over another comment.
    const std::string other_comment = key.signature_text(data, true, "forged");
    // Searching back from size() - 2 skips the final line feed and finds the one before the global
    // line. This keeps the first three lines; the next statement adds the fourth from the other
    // text.
    std::string swapped = sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1);
    swapped += other_comment.substr(other_comment.rfind('\n', other_comment.size() - 2) + 1);
    EXPECT_EQ(check(key.public_text(), data, swapped).error(), MinisignError::InvalidSignature);

    // Another key's id fails before any arithmetic, so even garbage does.
    Signature garbage;
    // Only the id is set. The expected error shows that it is compared before the signature fields
    // matter.
    garbage.key_id = decode_signature(other.signature_text(data))->key_id;
    EXPECT_EQ(verify(*decode_public_key(key.public_text()), as_data(data), garbage).error(),
              MinisignError::UnexpectedKeyId);
}

TEST(Minisign, LegacySignaturesOnlyWhenAllowed) {
    const TestKey key('a');
    const std::string data = "installer bytes";
    const std::string legacy = key.signature_text(data, false);
    EXPECT_FALSE(decode_signature(legacy)->prehashed);
    // The signature itself is good, as the next check shows by accepting the same text with legacy
    // set.
    EXPECT_EQ(check(key.public_text(), data, legacy).error(), MinisignError::UnexpectedAlgorithm);
    EXPECT_TRUE(check(key.public_text(), data, legacy, true).has_value());
    // Allowing legacy lifts the algorithm rule only; changed data must still fail.
    EXPECT_EQ(check(key.public_text(), "changed", legacy, true).error(),
              MinisignError::InvalidSignature);
}

TEST(Minisign, DecodingFailures) {
    const TestKey key('a');
    // Has no line feed at its end, so the good case below also covers a last line that stops with
    // the input.
    const std::string good_key = b64("Ed" + key.id + bytes_of(key.pk, 32));
    // Filler bytes will do, since decoding checks sizes, algorithm and prefix but no signature.
    const std::string sig_line = b64("ED" + key.id + std::string(64, 's'));
    const std::string global = b64(std::string(64, 'g'));

    // Dropping the first character leaves 55, which is no whole number of groups. Keys of 31 and
    // 33 bytes are proper base64 but decode to 41 and 43 bytes instead of 42.
    const std::pair<std::string, MinisignError> keys[] = {
        {"", MinisignError::InvalidEncoding},
        {"untrusted comment: only one line\n", MinisignError::InvalidEncoding},
        {"c\n" + good_key.substr(1), MinisignError::InvalidEncoding},
        {"c\n" + good_key + " ", MinisignError::InvalidEncoding},
        {"c\n" + b64("Ed" + key.id + bytes_of(key.pk, 31)), MinisignError::InvalidEncoding},
        {"c\n" + b64("Ed" + key.id + bytes_of(key.pk, 32) + "x"), MinisignError::InvalidEncoding},
        {"c\n" + b64("Xd" + key.id + bytes_of(key.pk, 32)), MinisignError::UnsupportedAlgorithm},
        {"c\n" + b64("ed" + key.id + bytes_of(key.pk, 32)), MinisignError::UnsupportedAlgorithm},
    };
    for (const auto& [text, error] : keys) {
        const auto got = decode_public_key(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(), error) << text;
    }
    EXPECT_TRUE(decode_public_key("c\n" + good_key).has_value());

    // 74 bytes encode to 100 characters that end in one '=', so the '=' added in the fourth case
    // lands at offset 100, the start of a new group.
    const std::pair<std::string, MinisignError> sigs[] = {
        {"c\n" + sig_line + "\ntrusted comment: x\n", MinisignError::InvalidEncoding},
        {"c\n" + sig_line + "\ntrusted comment:x\n" + global, MinisignError::InvalidEncoding},
        {"c\n" + sig_line + "\nuntrusted comment: x\n" + global, MinisignError::InvalidEncoding},
        {"c\n" + sig_line + "=\ntrusted comment: x\n" + global, MinisignError::InvalidEncoding},
        {"c\n" + sig_line + "\ntrusted comment: x\n" + b64(std::string(63, 'g')),
         MinisignError::InvalidEncoding},
        {"c\n" + b64("ED" + key.id + std::string(63, 's')) + "\ntrusted comment: x\n" + global,
         MinisignError::InvalidEncoding},
        {"c\n" + b64("EE" + key.id + std::string(64, 's')) + "\ntrusted comment: x\n" + global,
         MinisignError::UnsupportedAlgorithm},
    };
    for (const auto& [text, error] : sigs) {
        const auto got = decode_signature(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(), error) << text;
    }
    const auto sig =
        decode_signature("c\n" + sig_line + "\ntrusted comment: \n" + global + "\nextra line\n");
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(sig->trusted_comment, "");
}

TEST(Minisign, ErrorNames) {
    const std::pair<MinisignError, const char*> cases[] = {
        {MinisignError::InvalidEncoding, "InvalidEncoding"},
        {MinisignError::InvalidSignature, "InvalidSignature"},
        {MinisignError::UnexpectedAlgorithm, "UnexpectedAlgorithm"},
        {MinisignError::UnexpectedKeyId, "UnexpectedKeyId"},
        {MinisignError::UnsupportedAlgorithm, "UnsupportedAlgorithm"},
    };
    // One side is a string_view, so the comparison is of text, not of pointers.
    for (const auto& [error, name] : cases) EXPECT_EQ(minisign_error_name(error), name);
}

}  // namespace
}  // namespace tirnel::minisign
