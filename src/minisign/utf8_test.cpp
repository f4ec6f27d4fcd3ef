/*
 * Table-driven checks of the text helpers behind key and signature decoding: finding the first
 * UTF-8 fault, turning it into an error value, and trimming white space. Inputs are written as raw
 * byte escapes, so the expected offsets can be counted by hand. The tests share no state.
 */
#include "minisign/utf8.hpp"

#include <gtest/gtest.h>

namespace tirnel::minisign {
namespace {

TEST(Utf8, FindsTheFirstFault) {
    struct Case {
        std::string bytes;
        bool valid;
        std::size_t valid_up_to;
        std::optional<std::size_t> error_len;
    };
    // valid_up_to counts the good bytes before the fault; error_len is the length of the broken
    // sequence, or none when the text merely ends too early. In "ab\xe2\x28\xa1" two letters are
    // good and e2 is followed by 28, not a continuation byte, which gives 2 and 1.
    const Case cases[] = {
        {"", true, 0, {}},
        {"plain ascii", true, 0, {}},
        {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true, 0, {}},
        {"a\xff", false, 1, 1},             // never a lead byte
        {"\x80", false, 0, 1},              // a lone continuation byte
        {"\xc0\xaf", false, 0, 1},          // overlong two-byte form
        {"\xe0\x80\xaf", false, 0, 1},      // overlong three-byte form
        {"\xed\xa0\x80", false, 0, 1},      // a surrogate
        {"\xf4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
        {"ab\xe2\x28\xa1", false, 2, 1},    // bad second byte
        {"\xe2\x82\x28", false, 0, 2},      // bad third byte
        {"\xf0\x9f\x98\x28", false, 0, 3},  // bad fourth byte
        {"ok\xc3", false, 2, {}},           // ends inside a character
        {"\xf0\x9f\x98", false, 0, {}},
    };
    for (const Case& c : cases) {
        const auto fault = find_utf8_fault(c.bytes);
        ASSERT_EQ(!fault.has_value(), c.valid) << testing::PrintToString(c.bytes);
        // A valid row has no fault to read, so its last two columns are not compared.
        if (!fault) continue;
        EXPECT_EQ(fault->valid_up_to, c.valid_up_to) << testing::PrintToString(c.bytes);
        EXPECT_EQ(fault->error_len, c.error_len) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, RequireKeepsTheBytesInItsError) {
    EXPECT_EQ(require_utf8("fine").value(), "fine");
    const auto bad = require_utf8("h\xff");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().debug(),
              "Utf8Error { bytes: [104, 255], valid_up_to: 1, error_len: Some(1) }");
    // e2 (226) opens a three-byte character and only 82 (130) follows. More bytes could still
    // complete it, hence None.
    EXPECT_EQ(require_utf8("\xe2\x82").error().debug(),
              "Utf8Error { bytes: [226, 130], valid_up_to: 0, error_len: None }");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
    // Some literals are split because a, b and c are hex digits: "\x80abc" would be read as one
    // overlong escape.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc", "abc"},
        {"  abc \n", "abc"},
        {"\t\r\n\v\fabc", "abc"},
        {"a b\nc", "a b\nc"},
        {"\xe3\x80\x80"
         "abc"
         "\xc2\xa0",
         "abc"},  // ideographic and no-break space
        {"\xc2\x85"
         "abc"
         "\xe2\x80\xa8",
         "abc"},  // next line, line separator
        {"\xe2\x80\x8b"
         "abc",
         "\xe2\x80\x8b"
         "abc"},  // zero-width space is not white space
        {"abc\xc3\xa9", "abc\xc3\xa9"},
        {" \xe2\x80\x80 ", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_unicode_whitespace(text), trimmed)
            << testing::PrintToString(std::string(text));
    }
}

}  // namespace
}  // namespace tirnel::minisign
