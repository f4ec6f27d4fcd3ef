// The JSON reader on any document, against a small reference parser written
// from the grammar: both accept exactly the same inputs (RFC 8259, UTF-8,
// no lone surrogate escapes, at most 128 nested containers), the typed pull
// API sees the same values, integers read back exactly at their width, and
// the writer's compact and pretty texts of what was read read back the same.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"

namespace {

using tirnel::patcher::JsonKind;
using tirnel::patcher::JsonReader;
using tirnel::patcher::JsonResult;
using tirnel::patcher::JsonStyle;
using tirnel::patcher::JsonWriter;
using u128 = unsigned __int128;

// Counts containers open at once: 128 nested arrays around nothing are accepted, a 129th opening
// bracket is refused.
constexpr std::size_t k_max_depth = 128;

// The tree the whole target compares: the reference parser and the typed walk each build one, and
// the writer checks are driven from it. In an object keys[i] belongs to items[i]; repeated names
// stay as separate members. A default Value is a null.
struct Value {
    enum class Kind { Null, True, False, Number, String, Array, Object };
    // True and False are separate kinds, so comparing kinds also compares booleans and no field is
    // needed for their value.
    Kind kind = Kind::Null;
    std::string text;               // a number's literal, a string's decoded text
    std::vector<std::string> keys;  // object member names, in order
    std::vector<Value> items;       // array elements or object member values

    // Number literals are compared only when both sides know them.
    bool same(const Value& other, bool numbers) const {
        // Member names must match in order, duplicates included. The equal item counts are also
        // what keeps the indexing of other.items below in range.
        if (kind != other.kind || keys != other.keys || items.size() != other.items.size())
            return false;
        // Number literals compare as text, so 1.0 and 1.00 count as different.
        if ((kind == Kind::String || (numbers && kind == Kind::Number)) && text != other.text)
            return false;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!items[i].same(other.items[i], numbers)) return false;
        return true;
    }
};

// A recursive-descent parser straight from the grammar, sharing no code with
// the reader under test.
class Reference {
  public:
    // Keeps a view, so the input must outlive the parser. The position is not reset, so one object
    // parses one document.
    explicit Reference(std::string_view in) : m_in(in) {}

    // Takes one value with optional white space on either side. Anything left over refuses the
    // whole text: "1 2" stops at position 2 of 3.
    std::optional<Value> document() {
        skip_space();
        auto value = parse_value(0);
        if (!value) return std::nullopt;
        skip_space();
        if (m_pos != m_in.size()) return std::nullopt;
        return value;
    }

  private:
    bool at_end() const { return m_pos >= m_in.size(); }
    // Callers must rule out the end of the input first. The cast makes bytes from 0x80 up compare
    // as large values, which the control byte and UTF-8 tests in string() need.
    unsigned char peek() const { return static_cast<unsigned char>(m_in[m_pos]); }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }

    // Moves on only when the whole word matches. Near the end substr gives a shorter piece, which
    // then compares unequal, so no length check is needed.
    bool literal(std::string_view word) {
        if (m_in.substr(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }

    // Expects white space to be skipped already and picks the production from the first byte. open
    // is the number of containers around this value. There is no backtracking: a refusal leaves
    // the position where it stopped and ends the whole parse.
    std::optional<Value> parse_value(std::size_t open) {
        if (at_end()) return std::nullopt;
        Value v;
        switch (peek()) {
            case 'n':
                if (!literal("null")) return std::nullopt;
                return v;
            case 't':
                v.kind = Value::Kind::True;
                if (!literal("true")) return std::nullopt;
                return v;
            case 'f':
                v.kind = Value::Kind::False;
                if (!literal("false")) return std::nullopt;
                return v;
            case '"':
                v.kind = Value::Kind::String;
                if (!string(v.text)) return std::nullopt;
                return v;
            case '[':
            case '{':
                // Tested before descending, which also bounds the recursion. The top value has
                // open 0, so the 128th nested bracket sees 127 and passes, and the 129th sees 128
                // and is refused.
                if (open == k_max_depth) return std::nullopt;
                return container(open + 1);
            default:
                // Any other byte is tried as a number, and number() refuses one that cannot start
                // it. This is how "[1,]" fails: after the comma the ']' arrives here.
                v.kind = Value::Kind::Number;
                if (!number(v.text)) return std::nullopt;
                return v;
        }
    }

    // Starts on the opening bracket, with open already counting this container. Arrays and objects
    // share the loop; an object only adds the name and colon before each value.
    std::optional<Value> container(std::size_t open) {
        Value v;
        const bool object = peek() == '{';
        v.kind = object ? Value::Kind::Object : Value::Kind::Array;
        const char close = object ? '}' : ']';
        ++m_pos;
        skip_space();
        // The closing bracket may come without an item only here, right after the opening one. In
        // the loop a comma must be followed by another item, so a trailing comma is refused.
        if (!at_end() && peek() == close) {
            ++m_pos;
            return v;
        }
        for (;;) {
            skip_space();
            if (object) {
                std::string key;
                // string() steps over its first byte unseen, so the quote has to be checked before
                // the call.
                if (at_end() || peek() != '"' || !string(key)) return std::nullopt;
                v.keys.push_back(std::move(key));
                skip_space();
                if (at_end() || peek() != ':') return std::nullopt;
                ++m_pos;
                skip_space();
            }
            // Passes open unchanged, since parse_value added this container before calling; adding
            // one here would count each level twice.
            auto item = parse_value(open);
            if (!item) return std::nullopt;
            v.items.push_back(std::move(*item));
            skip_space();
            if (at_end()) return std::nullopt;
            if (peek() == close) {
                ++m_pos;
                return v;
            }
            if (peek() != ',') return std::nullopt;
            ++m_pos;
        }
    }

    // Takes the longest number at the current position and leaves what follows to the caller. The
    // literal is kept as written, so no digits are lost to rounding.
    bool number(std::string& out) {
        const std::size_t start = m_pos;
        auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        auto digits = [&] {
            if (!digit()) return false;
            while (digit()) ++m_pos;
            return true;
        };
        if (!at_end() && peek() == '-') ++m_pos;
        // A leading zero stands alone. From "01" only "0" is taken, and the leftover 1 is then
        // refused as trailing text, or inside a container for being neither a comma nor the
        // closing bracket.
        if (!at_end() && peek() == '0') {
            ++m_pos;
        } else if (!digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            ++m_pos;
            if (!digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
            if (!digits()) return false;
        }
        out.assign(m_in.substr(start, m_pos - start));
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        if (m_in.size() - m_pos < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_in[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return v;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which string() ensures before
    // calling. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One UTF-8 character by its definition: lead byte, continuation bytes,
    // then the value checked for overlong forms, surrogates and range.
    bool utf8_char(std::string& out) {
        const unsigned char lead = peek();
        std::size_t len;
        // least is the smallest code point that needs len bytes; a smaller decoded value means an
        // overlong form.
        std::uint32_t cp, least;
        if ((lead & 0xE0) == 0xC0) {
            len = 2, cp = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3, cp = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4, cp = lead & 0x07, least = 0x10000;
        } else {
            // Reached by a continuation byte with no lead before it (0x80 to 0xBF) and by 0xF8 and
            // above.
            return false;
        }
        if (m_in.size() - m_pos < len) return false;
        for (std::size_t i = 1; i < len; ++i) {
            const auto c = static_cast<unsigned char>(m_in[m_pos + i]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the least of 0x80, and is refused as overlong. ED A0 80
        // decodes to 0xD800, a surrogate.
        if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        // The bytes are copied only after every test has passed, and the position moves with them.
        out.append(m_in.substr(m_pos, len));
        m_pos += len;
        return true;
    }

    // Appends the decoded text to out, so callers pass an empty string. The position must be on
    // the opening quote. On a refusal out may hold part of the text, and callers drop it.
    bool string(std::string& out) {
        ++m_pos;  // the opening quote
        for (;;) {
            if (at_end()) return false;
            const unsigned char c = peek();
            if (c == '"') {
                ++m_pos;
                return true;
            }
            // Control bytes must be escaped inside a string; 0x7F is not among them and passes.
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8_char(out)) return false;
                continue;
            }
            ++m_pos;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_end()) return false;
            const char e = m_in[m_pos++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto cp = hex4();
                    // A low surrogate cannot come first, so it is refused before a pair is looked
                    // for.
                    if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return false;
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        if (!literal("\\u")) return false;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    put_utf8(out, *cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view m_in;
    // Stays at or below m_in.size(): each step forward follows a check that the bytes are there.
    // literal() and hex4() rely on this.
    std::size_t m_pos = 0;
};

// The same document through the reader's typed pull API. Numbers are skipped
// (the API has no generic number read); their literals come from the reference.
JsonResult<Value> walk(JsonReader& r) {
    // Reads one value and does not call finish(), because the walk calls itself for nested values;
    // the entry point checks for trailing text once.
    Value v;
    switch (TRY(r.peek_kind())) {
        case JsonKind::Null: {
            const bool was_null = TRY(r.consume_null());
            FUZZ_CHECK(was_null, "a null kind that consume_null does not take");
            return v;
        }
        case JsonKind::Bool:
            v.kind = TRY(r.read_bool()) ? Value::Kind::True : Value::Kind::False;
            return v;
        case JsonKind::Number:
            // The text stays empty here, which is why this tree is compared with numbers set to
            // false.
            v.kind = Value::Kind::Number;
            TRY(r.skip_value());
            return v;
        case JsonKind::String:
            v.kind = Value::Kind::String;
            v.text = TRY(r.read_string());
            return v;
        case JsonKind::Object:
            v.kind = Value::Kind::Object;
            TRY(r.begin_object());
            for (;;) {
                auto key = TRY(r.next_key());
                // An empty key marks the end of the object; otherwise the member's value must be
                // read before the next key is asked for.
                if (!key) return v;
                v.keys.push_back(std::move(*key));
                v.items.push_back(TRY(walk(r)));
            }
        case JsonKind::Array:
            v.kind = Value::Kind::Array;
            TRY(r.begin_array());
            while (TRY(r.has_next())) v.items.push_back(TRY(walk(r)));
            return v;
    }
    // Each case above returns, so only a kind outside the listed ones gets here.
    return v;
}

// The writer rules, restated: escapes only for '"', '\\' and control bytes.
void expected_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Builds the exact bytes the writer should give. level is the depth of the container being
// written, so items are indented by 2 * (level + 1) spaces and the closing bracket by 2 * level.
// Pretty [1] at level 0 is '[', a line with two spaces and 1, then ']' at the margin.
void expected_text(std::string& out, const Value& v, bool pretty, std::size_t level) {
    auto newline = [&](std::size_t n) {
        if (pretty) out += '\n' + std::string(2 * n, ' ');
    };
    switch (v.kind) {
        case Value::Kind::Null:
            out += "null";
            return;
        case Value::Kind::True:
            out += "true";
            return;
        case Value::Kind::False:
            out += "false";
            return;
        case Value::Kind::Number:
            out += v.text;
            return;
        case Value::Kind::String:
            expected_string(out, v.text);
            return;
        case Value::Kind::Array:
        case Value::Kind::Object:
            break;
    }
    const bool object = v.kind == Value::Kind::Object;
    out += object ? '{' : '[';
    for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        newline(level + 1);
        if (object) {
            expected_string(out, v.keys[i]);
            out += pretty ? ": " : ":";
        }
        expected_text(out, v.items[i], pretty, level + 1);
    }
    // An empty container gets no line break, so it is [] or {} in the pretty style too.
    if (!v.items.empty()) newline(level);
    out += object ? '}' : ']';
}

// Feeds the tree to the writer under test. Commas, colons and indentation are left to the writer,
// so expected_text can check them.
void write(JsonWriter& w, const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            w.null();
            return;
        case Value::Kind::True:
            w.boolean(true);
            return;
        case Value::Kind::False:
            w.boolean(false);
            return;
        case Value::Kind::Number:
            // The literal goes in unparsed, so 1e2 has to come out as 1e2 for the byte comparison
            // to hold.
            w.raw(v.text);
            return;
        case Value::Kind::String:
            w.string(v.text);
            return;
        case Value::Kind::Array:
            w.begin_array();
            for (const auto& item : v.items) write(w, item);
            w.end_array();
            return;
        case Value::Kind::Object:
            w.begin_object();
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                w.key(v.keys[i]);
                write(w, v.items[i]);
            }
            w.end_object();
            return;
    }
}

// What an unsigned read of this literal must give: the value when it is a
// plain integer (no sign, fraction or exponent) not above max.
std::optional<u128> expected_unsigned(std::string_view literal, u128 max) {
    // A sign, point or exponent refuses the literal even when the value is whole: -0, 1.0 and 1e2
    // give none.
    if (literal.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    u128 v = 0;
    for (const char c : literal) {
        const unsigned d = static_cast<unsigned>(c - '0');
        // Checks for overflow before multiplying, as v * 10 + d could wrap when max is the largest
        // u128. For max 4294967295 and v 429496729, the digit 5 gives a bound of 429496729 and
        // passes; 6 gives 429496728 and is refused. max must be at least 9, or max - d would wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Runs one typed read on the bare literal with its own reader and compares verdict and value with
// expected_unsigned. max must be the largest value of the type that read returns. The failure text
// narrows max to 64 bits, so the 64-bit and 128-bit checks print the same number there.
template <class Read>
void check_unsigned(std::string_view literal, u128 max, Read read) {
    JsonReader r(literal);
    const auto got = read(r);
    const auto want = expected_unsigned(literal, max);
    FUZZ_CHECK(got.has_value() == want.has_value(), "unsigned read of {} (max {}): {}", literal,
               static_cast<std::uint64_t>(max),
               got ? std::string("accepted") : got.error().display());
    if (got) FUZZ_CHECK(static_cast<u128>(*got) == *want, "unsigned read of {} is off", literal);
}

// Tries each number in the tree at three widths, so the refusals are covered as well: 4294967296
// must fail as u32 and succeed as u64.
void check_numbers(const Value& v) {
    if (v.kind == Value::Kind::Number) {
        check_unsigned(v.text, std::numeric_limits<std::uint32_t>::max(),
                       [](JsonReader& r) { return r.read_u32(); });
        check_unsigned(v.text, std::numeric_limits<std::uint64_t>::max(),
                       [](JsonReader& r) { return r.read_u64(); });
        check_unsigned(v.text, std::numeric_limits<u128>::max(),
                       [](JsonReader& r) { return r.read_u128(); });
    }
    for (const auto& item : v.items) check_numbers(item);
}

bool reader_accepts(std::string_view text) {
    JsonReader r(text);
    return r.skip_value().has_value() && r.finish().has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tirnel::fuzz::json_depth;
    const std::string_view input = tirnel::fuzz::as_text(data, size);

    // The verdict the other two are measured against. The tree owns its strings, so it outlives
    // the temporary parser.
    const std::optional<Value> reference = Reference(input).document();

    // Skipping and typed reading each consume their reader, so each gets its own on the same
    // input.
    JsonReader skipper(input);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    if (!skipped) tirnel::fuzz::check_reader_error(input, skipped.error());

    JsonReader puller(input);
    auto pulled = walk(puller);
    if (pulled) {
        // Trailing text counts as a refusal, so the error of finish() replaces the value and
        // pulled holds one verdict for the whole document.
        if (auto finished = puller.finish(); !finished) pulled = std::unexpected(finished.error());
    }
    if (!pulled) tirnel::fuzz::check_reader_error(input, pulled.error());

    // This check and the next together make the three verdicts equal, so once the reference has
    // accepted, pulled can be dereferenced below.
    FUZZ_CHECK(reference.has_value() == skipped.has_value(),
               "reference {} the document, skip_value says {}", reference ? "accepts" : "refuses",
               skipped ? std::string("ok") : skipped.error().display());
    FUZZ_CHECK(skipped.has_value() == pulled.has_value(),
               "skip_value and the typed API disagree: {}",
               pulled ? std::string("ok") : pulled.error().display());
    // A refused input is done here: the verdicts agree and the errors' places have been checked.
    // What follows needs a tree and a well-formed text, json_depth included.
    if (!reference) return 0;

    FUZZ_CHECK(json_depth(input) <= k_max_depth, "accepted a document {} levels deep",
               json_depth(input));
    FUZZ_CHECK(reference->same(*pulled, false), "the typed API read other values");
    check_numbers(*reference);

    for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
        JsonWriter w(style);
        write(w, *reference);
        const std::string text = w.take();
        std::string want;
        expected_text(want, *reference, style == JsonStyle::Pretty, 0);
        // Comparing bytes catches differences in spacing or escapes that reading back would hide.
        // The two reads below then check that the text still means the same and that the reader
        // takes it.
        FUZZ_CHECK(text == want, "writer bytes differ:\n{}\nexpected:\n{}", text, want);
        const auto again = Reference(text).document();
        // Both trees come from the reference parser here, so number literals can be compared too.
        FUZZ_CHECK(again && again->same(*reference, true), "written text reads differently: {}",
                   text);
        FUZZ_CHECK(reader_accepts(text), "the reader refuses its own writer's text: {}", text);
    }
    return 0;
}
