/*
 * Exercises a pull-style JSON reader, plus the record, list and UTF-8 helpers used with it, by
 * turning results into text and comparing that text. skip_document passes a whole document through
 * skip_value, typed performs one typed read, and read_item fills an Item through read_record;
 * these three build their own JsonReader and call finish last, because leftover input shows up
 * there. A failure is compared by its message together with line and column, so rewording an error
 * or moving a position by one byte in the reader breaks cases here.
 */
#include "patcher/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tirnel::patcher {
namespace {

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a mismatch
// prints the actual error text.
std::string outcome(const JsonResult<void>& r) {
    return r ? "ok" : r.error().display();
}

// Reads one whole document as a value of any kind.
std::string skip_document(std::string_view json) {
    JsonReader reader(json);
    if (auto r = reader.skip_value(); !r) return r.error().display();
    // skip_value stops after one complete value, so text behind it is found here: for "{} x" the
    // skip succeeds and finish reports column 4.
    return outcome(reader.finish());
}

// The result is 2 * depth + inner.size() bytes long: nested(2, "7") gives "[[7]]". With an empty
// inner, the innermost array is empty.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonReader, AcceptsValidDocuments) {
    // Skipping checks grammar without converting, so the 30-digit integer passes although it fits
    // no integer type read here. Duplicate keys pass too, since rejecting them is left to
    // read_record. The last two entries sit exactly on the depth limit of 128: 128 arrays, then
    // 127 arrays around one object, which shows that both kinds of container share one count.
    const std::string cases[] = {
        "0",
        "-0",
        "-0.0e-0",
        "1.5E+10",
        "123456789012345678901234567890",
        "true",
        "false",
        "null",
        "\"\"",
        "[]",
        "{}",
        " \t\n\r[1, \"a\", {\"b\": null, \"b\": [true, false]}, -2.5e3] \r\n",
        "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000 \\u00e9 \\uD83D\\uDE00\"",
        "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"",
        "{\"\xC3\xA9\\n\": {\"\": []}}",
        nested(128),
        nested(127, "{\"a\":1}"),
    };
    for (const auto& c : cases) EXPECT_EQ(skip_document(c), "ok") << c;
}

// Both members own their text, because some inputs are temporaries built by nested() and some
// contain a NUL byte that must survive.
struct Refusal {
    std::string input;
    std::string display;
};

TEST(JsonReader, RefusesInvalidDocumentsWithPosition) {
    const Refusal cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\f1", "expected value at line 1 column 1"},
        {"// c\n{}", "expected value at line 1 column 1"},
        {"/* c */ 1", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{'a':2}", "key must be a string at line 1 column 2"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"0x10", "trailing characters at line 1 column 2"},
        {"NaN", "expected value at line 1 column 1"},
        {"\"a", "EOF while parsing a string at line 1 column 2"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0b\"", 5),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\0", 1), "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\'\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\n\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\xE2\x82\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xE2\x82", "invalid unicode code point at line 1 column 2"},
        {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
        {"[\xC3\xA9]", "expected value at line 1 column 2"},
        {nested(129), "recursion limit exceeded at line 1 column 129"},
        {nested(128, "{}"), "recursion limit exceeded at line 1 column 129"},
        {"\n\n  x", "expected value at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(skip_document(c.input), c.display) << c.input;
}

// Runs one typed read of a whole document: "=value" or the error's display.
template <class Read>
std::string typed(std::string_view json, Read read) {
    // The reader gets a view of json, so the text has to outlive it; here both last until the
    // function returns.
    JsonReader reader(json);
    auto value = read(reader);
    if (!value) return value.error().display();
    // An error behind the value wins over the value, so a good prefix such as "1 2" cannot pass as
    // 1.
    if (auto end = reader.finish(); !end) return end.error().display();
    // The type of the value picks the branch at compile time, because std::to_string has no
    // overload for std::string or for unsigned __int128.
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>) {
        return "=" + *value;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, unsigned __int128>) {
        std::string digits;
        auto v = *value;
        // Digits come out lowest first and are inserted at the front: 42 gives "2", then "42". The
        // loop body runs before the test, so zero still produces one digit.
        do digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        while ((v /= 10) != 0);
        return "=" + digits;
    } else {
        return "=" + std::to_string(*value);
    }
}

TEST(JsonReader, UnsignedReadsAcceptOnlyIntegersThatFit) {
    auto u32 = [](JsonReader& r) { return r.read_u32(); };
    auto u64 = [](JsonReader& r) { return r.read_u64(); };
    auto u128 = [](JsonReader& r) { return r.read_u128(); };
    EXPECT_EQ(typed("0", u64), "=0");
    EXPECT_EQ(typed(" 42 ", u64), "=42");
    // The largest u64, 2^64 - 1; the next two cases do the same for u32 and u128, and the refusals
    // below start one above these limits.
    EXPECT_EQ(typed("18446744073709551615", u64), "=18446744073709551615");
    EXPECT_EQ(typed("4294967295", u32), "=4294967295");
    EXPECT_EQ(typed("340282366920938463463374607431768211455", u128),
              "=340282366920938463463374607431768211455");

    // What counts is how the number is written, not its value: "1e3" is whole but has an exponent,
    // so it is floating point, and "-0" is treated as -0.0. A wrong scalar is reported at its last
    // byte (ten digits give column 10), a wrong array or object at its opening bracket. Grammar
    // errors such as "01" come before any type complaint.
    const Refusal cases[] = {
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {"\"x\"", "invalid type: string \"x\", expected u32 at line 1 column 3"},
        {"null", "invalid type: null, expected u32 at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u32 at line 1 column 1"},
        {"{}", "invalid type: map, expected u32 at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"01", "invalid number at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(typed(c.input, u32), c.display) << c.input;

    EXPECT_EQ(typed("18446744073709551616", u64),
              "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20");
    // The smallest signed 64-bit value is still named as an integer, with all its digits.
    EXPECT_EQ(typed("-9223372036854775808", u64),
              "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20");
    // 1e400 exceeds the range of a double, so the error is about range and not about a wrong type.
    EXPECT_EQ(typed("1e400", u64), "number out of range at line 1 column 5");
    // 2^128 no longer fits an integer and is reported as floating point. The 29 characters
    // compared are exactly that prefix, which leaves the printed digits open.
    EXPECT_EQ(typed("340282366920938463463374607431768211456", u128).substr(0, 29),
              "invalid type: floating point ");
}

TEST(JsonReader, StringsDecodeEscapesAndNameWhatTheyFound) {
    auto str = [](JsonReader& r) { return r.read_string(); };
    EXPECT_EQ(typed("\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"", str), "=a\"\\/\b\f\n\r\t");
    EXPECT_EQ(typed("\"\\u00e9\\u20AC\\ud83d\\ude00 \xC3\xA9\"", str),
              "=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xC3\xA9");
    // The decoded NUL is a real byte in the result, so the expected string needs an explicit
    // length of 4.
    EXPECT_EQ(typed("\"x\\u0000y\"", str), std::string("=x\0y", 4));
    EXPECT_EQ(typed("null", str), "invalid type: null, expected a string at line 1 column 4");
    EXPECT_EQ(typed("5", str), "invalid type: integer `5`, expected a string at line 1 column 1");
    EXPECT_EQ(typed("-5", str), "invalid type: integer `-5`, expected a string at line 1 column 2");
    EXPECT_EQ(typed("1.5", str),
              "invalid type: floating point `1.5`, expected a string at line 1 column 3");
    EXPECT_EQ(typed("false", str),
              "invalid type: boolean `false`, expected a string at line 1 column 5");
    EXPECT_EQ(typed("{\"a\":1}", str), "invalid type: map, expected a string at line 1 column 1");

    auto boolean = [](JsonReader& r) { return r.read_bool(); };
    // std::to_string turns the bool into an int, hence "=1" instead of "=true".
    EXPECT_EQ(typed("true", boolean), "=1");
    // The message escapes the decoded string again, so a line break shows as \n. Column 5 is the
    // closing quote of the five-byte document.
    EXPECT_EQ(typed("\"t\\n\"", boolean),
              "invalid type: string \"t\\n\", expected a boolean at line 1 column 5");
}

TEST(JsonReader, ObjectsAndArraysStep) {
    // Walks a document by hand: next_key before each member, has_next before each element, then
    // exactly one read or skip for the value. No separate call closes a container; a false
    // has_next or an empty key ends it, and the outer level continues from there.
    JsonReader reader(R"( {"a\u0062": [1, {"x": null}], "c": true} )");
    ASSERT_TRUE(reader.begin_object());
    auto key = reader.next_key();
    // Two layers are tested: key is false on an error, *key is false at the end of the object. The
    // name itself is **key.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "ab");
    ASSERT_TRUE(reader.begin_array());
    // Comparing the result with true also fails on an error, so no separate check is needed.
    EXPECT_EQ(reader.has_next(), true);
    EXPECT_EQ(reader.read_u64(), 1u);
    EXPECT_EQ(reader.has_next(), true);
    // Passes over the whole nested object, which leaves the reader ready for the has_next that
    // ends the array.
    EXPECT_TRUE(reader.skip_value());
    EXPECT_EQ(reader.has_next(), false);
    key = reader.next_key();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "c");
    // A false answer must leave the value unread, since read_bool has to find true right after it.
    EXPECT_EQ(reader.consume_null(), false);
    EXPECT_EQ(reader.read_bool(), true);
    key = reader.next_key();
    ASSERT_TRUE(key);
    EXPECT_FALSE(*key);
    EXPECT_TRUE(reader.finish());

    // The text given to begin_object becomes the "expected" part of the message.
    JsonReader not_object("[1]");
    EXPECT_EQ(not_object.begin_object("struct X").error().display(),
              "invalid type: sequence, expected struct X at line 1 column 1");
}

TEST(JsonReader, DepthLimitAppliesAcrossTypedAndSkippedLevels) {
    // Two levels opened by a decoder leave 126 for a skipped value.
    auto run = [](std::size_t inner) {
        // The prefix {"k":[ is 6 bytes and opens 2 levels. With inner = 127 the last inner bracket
        // would be level 129 and is byte 6 + 127 = 133, the column expected below.
        const std::string json = "{\"k\":[" + nested(inner) + "]}";
        JsonReader reader(json);
        if (auto r = reader.begin_object(); !r) return r.error().display();
        if (auto k = reader.next_key(); !k) return k.error().display();
        if (auto r = reader.begin_array(); !r) return r.error().display();
        if (auto r = reader.has_next(); !r) return r.error().display();
        if (auto r = reader.skip_value(); !r) return r.error().display();
        return std::string("ok");
    };
    EXPECT_EQ(run(126), "ok");
    EXPECT_EQ(run(127), "recursion limit exceeded at line 1 column 133");
}

// A small record for the generic rules: {"id": u64, "name": string, "tag"?: string}.
struct Item {
    std::uint64_t id = 0;
    std::string name;
    std::string tag = "none";
};

std::string read_item(std::string_view json, Item& item) {
    JsonReader reader(json);
    // Each entry holds a name, whether the field may be absent, and a callback that reads its
    // value. The order matters as well: a record written as an array is matched by position, so
    // swapping entries changes what [8,"m","t"] means. The callbacks write into item by reference.
    const RecordField fields[] = {
        {"id", false,
         [&](JsonReader& r) -> JsonResult<void> {
             // A failed read leaves the callback through TRY, so read_record returns the reader's
             // own message and position.
             item.id = TRY(r.read_u64());
             return {};
         }},
        {"name", false,
         [&](JsonReader& r) -> JsonResult<void> {
             item.name = TRY(r.read_string());
             return {};
         }},
        {"tag", true,
         [&](JsonReader& r) -> JsonResult<void> {
             item.tag = TRY(r.read_string());
             return {};
         }},
    };
    if (auto r = read_record(reader, "struct Item", fields); !r) return r.error().display();
    return outcome(reader.finish());
}

TEST(JsonReader, RecordRules) {
    // An object may list its fields in any order, and unknown keys may repeat, but their values
    // are still parsed in full, so "x":[1,] fails. A repeated known field is refused at the colon
    // after its second name, before the value is read: column 24 in the first such case. Missing
    // fields are reported at the closing brace. In the nested(200) case the record takes one level
    // and its prefix 23 bytes, so the 128th bracket fails at column 151. The array form needs all
    // three elements, including the optional tag.
    const Refusal cases[] = {
        {R"({"id":1,"name":"a"})", "ok"},
        {R"({"name":"a","id":1,"tag":"t"})", "ok"},
        {R"({"x":1,"id":1,"x":{"y":[{}]},"name":"a","x":null})", "ok"},
        {R"([1,"a","t"])", "ok"},
        {R"({"id":1,"name":"a","id":2})", "duplicate field `id` at line 1 column 24"},
        {R"({"id":1,"name":"a","tag":"t","tag":"t"})", "duplicate field `tag` at line 1 column 35"},
        {R"({"name":"a"})", "missing field `id` at line 1 column 12"},
        {R"({"id":1})", "missing field `name` at line 1 column 8"},
        {R"({"ID":1,"name":"a"})", "missing field `id` at line 1 column 19"},
        {R"({"id":1,"name":"a","x":[1,]})", "trailing comma at line 1 column 27"},
        {R"({"id":1,"name":"a","x":)" + nested(200) + "}",
         "recursion limit exceeded at line 1 column 151"},
        {R"({"id":null,"name":"a"})", "invalid type: null, expected u64 at line 1 column 10"},
        {R"([1,"a"])", "invalid length 2, expected struct Item with 3 elements at line 1 column 7"},
        {R"([])", "invalid length 0, expected struct Item with 3 elements at line 1 column 2"},
        {R"([1,"a","t",4])", "trailing characters at line 1 column 12"},
        {R"([1,"a","t",])", "trailing comma at line 1 column 12"},
        {R"(5)", "invalid type: integer `5`, expected struct Item at line 1 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
        {R"({"id":1,"name":"a"})"
         "\n",
         "ok"},
    };
    for (const auto& c : cases) {
        // A new Item for each case keeps values from an earlier input out of the next one.
        Item item;
        EXPECT_EQ(read_item(c.input, item), c.display) << c.input;
    }

    Item item;
    ASSERT_EQ(read_item(R"({"id":7,"name":"n"})", item), "ok");
    EXPECT_EQ(item.tag, "none");  // an absent optional field keeps its initial value
    ASSERT_EQ(read_item(R"([8,"m","t"])", item), "ok");
    EXPECT_EQ(item.id, 8u);
    EXPECT_EQ(item.name, "m");
    EXPECT_EQ(item.tag, "t");
}

TEST(JsonReader, ListsReadEveryElement) {
    JsonReader reader("[ \"a\" , \"b\" ]");
    std::vector<std::string> got;
    // The callback runs once per element and has to consume exactly that element, because
    // read_list handles the commas and brackets around it.
    auto r = read_list(reader, [&](JsonReader& r) -> JsonResult<void> {
        got.push_back(TRY(r.read_string()));
        return {};
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    // null does not stand for an empty list; it is refused as a wrong type.
    JsonReader null_list("null");
    EXPECT_EQ(
        read_list(null_list, [](JsonReader&) -> JsonResult<void> { return {}; }).error().display(),
        "invalid type: null, expected a sequence at line 1 column 4");
}

TEST(JsonReader, Utf8Validity) {
    // The overlong cases carry values that fit a shorter form: \xC1\xBF would be U+007F and
    // \xE0\x9F\xBF would be U+07FF. The valid line ends with U+10FFFF and U+FFFF, so the highest
    // code point and a noncharacter are both accepted. In "abcdefgh\xC3" the truncated sequence
    // starts after eight plain bytes.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii text, longer than eight bytes", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBF", true},
        {"abcdefgh\xC3", false},      // truncated
        {"\xC1\xBF", false},          // overlong two-byte
        {"\xE0\x9F\xBF", false},      // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xED\x9F\xBF", true},       // U+D7FF
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"a\x80z", false},        // lone continuation byte
        {"\xE2\x28\xA1", false},  // bad continuation
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

// Hostile inputs: each must end in a positioned error, fast, without deep recursion.
TEST(JsonReader, HostileDocumentsFailWithAPosition) {
    // The limit stops the reader at bracket 129, long before it could notice that nothing is
    // closed.
    EXPECT_EQ(skip_document(std::string(100'000, '[')),
              "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(skip_document(nested(100'000)), "recursion limit exceeded at line 1 column 129");
    // The input starts {"a":{{ so the brace at byte 6 opens a second object, and the one at byte 7
    // stands where a key is required.
    EXPECT_EQ(skip_document(std::string(50'000, '{').insert(1, "\"a\":")),
              "key must be a string at line 1 column 7");

    // 10 * 1024 * 1024 is 10485760 bytes. With the opening quote, unterminated text ends at column
    // 10485761, and a bad byte after it sits at 10485762.
    const std::string big(10 * 1024 * 1024, 'x');
    EXPECT_EQ(skip_document("\"" + big + "\""), "ok");
    EXPECT_EQ(skip_document("\"" + big), "EOF while parsing a string at line 1 column 10485761");
    // The extra byte is the "=" that typed puts in front; an error message would be far shorter.
    EXPECT_EQ(typed("\"" + big + "\"", [](JsonReader& r) { return r.read_string(); }).size(),
              big.size() + 1);
    EXPECT_EQ(skip_document("\"" + big + "\xFF\""),
              "invalid unicode code point at line 1 column 10485762");

    // Skipping accepts any number of digits, but a typed read converts them, and 10,000 sevens
    // exceed even a double. read_string fails the same way, because it needs the number to name
    // what it found.
    const std::string digits(10'000, '7');
    EXPECT_EQ(skip_document(digits), "ok");
    EXPECT_EQ(skip_document("0." + digits + "e-99999"), "ok");
    EXPECT_EQ(typed(digits, [](JsonReader& r) { return r.read_u64(); }),
              "number out of range at line 1 column 10000");
    EXPECT_EQ(typed(digits, [](JsonReader& r) { return r.read_string(); }),
              "number out of range at line 1 column 10000");
    EXPECT_EQ(skip_document(digits + "x"), "trailing characters at line 1 column 10001");
}

}  // namespace
}  // namespace tirnel::patcher
