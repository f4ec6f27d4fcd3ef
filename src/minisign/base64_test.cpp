/*
 * Checks decode_base64 against fixed texts, against libsodium's encoder for lengths 0 to 69, and
 * against texts that must fail with one exact error. Small helpers build the expected errors and
 * leave the fields a kind does not use at their defaults, because the comparison covers every
 * field.
 */
#include "minisign/base64.hpp"

#include <sodium.h>

#include <random>

#include <gtest/gtest.h>

namespace tirnel::minisign {
namespace {

using Kind = Base64Error::Kind;

// Takes a char so that cases can pass literals such as '\xc3'. The cast turns that into 195 even
// where char is signed, which is the value the decoder stores.
Base64Error invalid_byte(std::size_t offset, char byte) {
    return {.kind = Kind::InvalidByte, .offset = offset, .byte = static_cast<std::uint8_t>(byte)};
}
Base64Error invalid_last(std::size_t offset, char byte) {
    return {
        .kind = Kind::InvalidLastSymbol, .offset = offset, .byte = static_cast<std::uint8_t>(byte)};
}
Base64Error invalid_length(std::size_t length) {
    return {.kind = Kind::InvalidLength, .length = length};
}
const Base64Error k_invalid_padding{.kind = Kind::InvalidPadding};

TEST(Base64, DecodesCanonicalText) {
    // The expected side is a std::string with an explicit length where needed: the two zero bytes
    // of "AAA=" would be lost in a plain literal.
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/8=", std::string("\xfb\xff", 2)},
        {"AAA=", std::string(2, '\0')},
    };
    for (const auto& [text, bytes] : cases) {
        const auto got = decode_base64(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().debug();
        EXPECT_EQ(*got, bytes) << text;
    }
}

TEST(Base64, RoundTripsEveryLength) {
    // The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (std::size_t n = 0; n < 70; ++n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        // The macro counts the NUL that the encoder writes too: one byte needs 5 places for 4
        // characters.
        std::string text(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), n,
                          sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);  // the terminating NUL
        const auto got = decode_base64(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, bytes);
    }
}

TEST(Base64, RefusesEverythingElse) {
    // Several cases pin down which fault wins. "Zm9v\n" is a bad byte at 4, not a length of 5, and
    // "Zg==Zg==" blames the '=' at 2, where the padding began. In "Zg===" the last '=' opens a new
    // group, where padding cannot be.
    const std::pair<const char*, Base64Error> cases[] = {
        // symbols outside the standard alphabet, including the URL-safe ones
        {"Zm-v", invalid_byte(2, '-')},
        {"Zm_v", invalid_byte(2, '_')},
        {"Zm9v\n", invalid_byte(4, '\n')},
        {" Zm9v", invalid_byte(0, ' ')},
        {"Zm9v Zm9v", invalid_byte(4, ' ')},
        {"Zm\xc3\xa9", invalid_byte(2, '\xc3')},
        // padding where it cannot be
        {"=", invalid_byte(0, '=')},
        {"Z===", invalid_byte(1, '=')},
        {"Zg===", invalid_byte(4, '=')},
        {"Zm9=v", invalid_byte(3, '=')},
        {"Zg==Zg==", invalid_byte(2, '=')},
        {"Zm8=Zm9v", invalid_byte(3, '=')},
        // one symbol too many
        {"Z", invalid_length(1)},
        {"Zm9vY", invalid_length(5)},
        // padding missing or short
        {"Zg", k_invalid_padding},
        {"Zg=", k_invalid_padding},
        {"Zm8", k_invalid_padding},
        {"Zm9vYg", k_invalid_padding},
        // bits that no byte takes
        {"Zh==", invalid_last(1, 'h')},
        {"Zm9=", invalid_last(2, '9')},
        {"AAB=", invalid_last(2, 'B')},
        {"Zm9vYh==", invalid_last(5, 'h')},
    };
    for (const auto& [text, error] : cases) {
        const auto got = decode_base64(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(), error) << text << ": " << got.error().debug();
    }
}

TEST(Base64, DebugForms) {
    // The byte is printed as a number, not a character: '$' is 36 and 'B' is 66.
    EXPECT_EQ(invalid_byte(3, '$').debug(), "InvalidByte(3, 36)");
    EXPECT_EQ(invalid_length(5).debug(), "InvalidLength(5)");
    EXPECT_EQ(invalid_last(2, 'B').debug(), "InvalidLastSymbol(2, 66)");
    EXPECT_EQ(k_invalid_padding.debug(), "InvalidPadding");
}

}  // namespace
}  // namespace tirnel::minisign
