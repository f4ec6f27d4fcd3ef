/*
 * Parses JSON in one forward pass: a typed read skips whitespace, looks at the first byte and
 * calls a lexer that moves m_pos past the token or returns an error. Open containers sit on a
 * fixed stack (m_kind, m_first, m_depth) that open pushes and that next_member and has_next pop at
 * the closing bracket. Callers therefore ask for members or elements until the end is reported,
 * and read or skip one value after each positive answer. Strings with escapes are decoded into the
 * shared m_scratch. An error leaves m_pos where lexing stopped, so a failed reader cannot be
 * resumed.
 */
#include "patcher/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace tirnel::patcher {

namespace {

using u128 = unsigned __int128;

// Byte classes inside a string: plain bytes are copied as they are.
enum : std::uint8_t { k_plain, k_quote, k_backslash, k_control, k_high };

// Built at compile time and indexed by the unsigned byte. Entries not set here stay zero, which is
// k_plain, so k_plain must remain the first enumerator.
constexpr std::array<std::uint8_t, 256> k_string_class = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = k_control;
    for (int c = 0x80; c < 0x100; ++c) t[c] = k_high;
    t['"'] = k_quote;
    t['\\'] = k_backslash;
    return t;
}();

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the well-formed UTF-8 sequence at p (first byte >= 0x80), or 0.
// The second byte's range excludes overlongs (E0, F0), surrogates (ED) and
// code points above U+10FFFF (F4).
std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
    const unsigned c = p[0];
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, and 80 to BF are continuation bytes, so
    // these lead bytes fall through to the last branch and give 0.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length is compared first, so p[1] is read only when it lies inside the input.
    if (avail < len || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return len;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string u128_text(u128 v) {
    // The largest 128-bit value has 39 digits, so 40 bytes are enough. Digits are written from the
    // end backwards, and the do loop gives "0" for zero.
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(p, buf + sizeof buf);
}

// Decimal digits as an unsigned value; nullopt when it exceeds max.
std::optional<u128> digits_value(std::string_view digits, u128 max) {
    u128 v = 0;
    for (char c : digits) {
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests for v * 10 + d > max without computing it, as that could wrap. With max 255 and v
        // 25, the digit 5 gives a bound of 25 and passes, while 6 gives 24 and is refused. max
        // must be at least 9, or max - d itself would wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Eight ASCII bytes at a time: the common case for paths and names.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            // A set top bit in one of the eight bytes means non-ASCII. The mask is the same for
            // each byte, so byte order does not matter, and memcpy allows an unaligned start.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

JsonError JsonReader::error_at(std::size_t offset, std::string message) const {
    offset = std::min(offset, m_in.size());
    const std::string_view head = m_in.substr(0, offset);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    const std::size_t nl = head.rfind('\n');
    const std::size_t column = nl == std::string_view::npos ? offset : offset - nl - 1;
    return JsonError{std::move(message), line, column};
}

JsonError JsonReader::error_here(std::string message) const {
    return error_at(m_pos, std::move(message));
}

JsonError JsonReader::error_at_peek(std::string message) const {
    std::size_t p = m_pos;
    while (p < m_in.size() && is_space(m_in[p])) ++p;
    // At the end of the input there is no byte to point at, so the offset stays at the end.
    return error_at(p < m_in.size() ? p + 1 : p, std::move(message));
}

void JsonReader::skip_whitespace() {
    while (m_pos < m_in.size() && is_space(m_in[m_pos])) ++m_pos;
}

// Judges by the first byte alone and does not consume it: "nope" is reported as Null here and
// fails only when lex_literal reads it.
JsonResult<JsonKind> JsonReader::peek_kind() {
    skip_whitespace();
    if (m_pos == m_in.size()) return std::unexpected(error_at(m_pos, "EOF while parsing a value"));
    switch (m_in[m_pos]) {
        case 'n':
            return JsonKind::Null;
        case 't':
        case 'f':
            return JsonKind::Bool;
        case '"':
            return JsonKind::String;
        case '{':
            return JsonKind::Object;
        case '[':
            return JsonKind::Array;
        case '-':
            return JsonKind::Number;
        default:
            if (is_digit(m_in[m_pos])) return JsonKind::Number;
            return std::unexpected(error_at(m_pos + 1, "expected value"));
    }
}

// Does not look past the word. In "nullx" the x is left for the next step, such as finish or the
// comma check, to refuse.
JsonResult<void> JsonReader::lex_literal(std::string_view word) {
    for (char expected : word) {
        if (m_pos == m_in.size())
            return std::unexpected(error_at(m_pos, "EOF while parsing a value"));
        if (m_in[m_pos] != expected) return std::unexpected(error_at(m_pos + 1, "expected ident"));
        ++m_pos;
    }
    return {};
}

// The caller must have seen a byte at m_pos, as the first test reads it unchecked. Input that
// stops too early ("-", "1.", "1e+") is an EOF error, while a wrong byte at the same place is an
// invalid number.
JsonResult<JsonReader::Number> JsonReader::lex_number() {
    const std::size_t n = m_in.size();
    const std::size_t start = m_pos;
    Number number;
    auto eof = [&] { return std::unexpected(error_at(n, "EOF while parsing a value")); };
    auto invalid = [&] { return std::unexpected(error_at(m_pos + 1, "invalid number")); };
    auto digits = [&] {
        while (m_pos < n && is_digit(m_in[m_pos])) ++m_pos;
    };

    if (m_in[m_pos] == '-') {
        number.negative = true;
        ++m_pos;
    }
    if (m_pos == n) return eof();
    if (m_in[m_pos] == '0') {
        ++m_pos;
        // After a leading zero no digit may follow, so "01" is refused with the error on the 1.
        if (m_pos < n && is_digit(m_in[m_pos])) return invalid();
    } else if (is_digit(m_in[m_pos])) {
        digits();
    } else {
        return invalid();
    }
    if (m_pos < n && m_in[m_pos] == '.') {
        number.integer = false;
        ++m_pos;
        if (m_pos == n) return eof();
        if (!is_digit(m_in[m_pos])) return invalid();
        digits();
    }
    if (m_pos < n && (m_in[m_pos] == 'e' || m_in[m_pos] == 'E')) {
        number.integer = false;
        ++m_pos;
        if (m_pos < n && (m_in[m_pos] == '+' || m_in[m_pos] == '-')) ++m_pos;
        if (m_pos == n) return eof();
        if (!is_digit(m_in[m_pos])) return invalid();
        digits();
    }
    // The text keeps the sign and still points into the input; it is converted only later, by
    // whoever needs the value.
    number.text = m_in.substr(start, m_pos - start);
    return number;
}

JsonResult<std::string> JsonReader::describe_number(const Number& number) {
    if (number.integer) {
        const std::string_view magnitude = number.text.substr(number.negative ? 1 : 0);
        // A negative magnitude may reach 2^63, that of the smallest signed 64-bit integer; a
        // positive one may fill 64 unsigned bits.
        const u128 limit =
            number.negative ? u128{1} << 63 : std::numeric_limits<std::uint64_t>::max();
        // "-0" and integers beyond 64 bits are named as the floating point they are.
        if (auto v = digits_value(magnitude, limit); v && !(number.negative && *v == 0)) {
            return fmt::format("integer `{}{}`", number.negative ? "-" : "", u128_text(*v));
        }
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
    // A number that fits the grammar can still exceed a double, as 1e400 does. That error then
    // replaces the type error.
    if (ec != std::errc{} || end != number.text.data() + number.text.size()) {
        return std::unexpected(error_here("number out of range"));
    }
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, written.ptr);
    // Shortest form drops the fraction of whole values, so 1e2 would print as "100" and look like
    // an integer; it becomes "100.0". Likewise "-0" becomes "-0.0".
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return fmt::format("floating point `{}`", text);
}

// Consumes a scalar in order to name it, so the error lies on the scalar's last byte and the
// reader has moved on. For a map or a sequence it lies on the opening bracket, and nothing inside
// is read.
JsonError JsonReader::invalid_type(std::string_view expected) {
    skip_whitespace();
    if (m_pos == m_in.size()) return error_at(m_pos, "EOF while parsing a value");
    std::string found;
    const char c = m_in[m_pos];
    switch (c) {
        case 'n':
            if (auto r = lex_literal("null"); !r) return r.error();
            found = "null";
            break;
        case 't':
            if (auto r = lex_literal("true"); !r) return r.error();
            found = "boolean `true`";
            break;
        case 'f':
            if (auto r = lex_literal("false"); !r) return r.error();
            found = "boolean `false`";
            break;
        case '"': {
            auto s = lex_string(true);
            if (!s) return s.error();
            found = "string " + platform::debug_quote(*s);
            break;
        }
        case '{':
            return error_at(m_pos + 1, fmt::format("invalid type: map, expected {}", expected));
        case '[':
            return error_at(m_pos + 1,
                            fmt::format("invalid type: sequence, expected {}", expected));
        default: {
            if (c != '-' && !is_digit(c)) return error_at(m_pos + 1, "expected value");
            auto number = lex_number();
            if (!number) return number.error();
            auto text = describe_number(*number);
            if (!text) return text.error();
            found = std::move(*text);
        }
    }
    return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Starts with m_pos on the backslash and ends just past the escape, or past both halves of a
// surrogate pair. The decoded character is appended to m_scratch, which lex_string has already
// filled with the text before it.
JsonResult<void> JsonReader::lex_escape(bool decode) {
    const std::size_t n = m_in.size();
    auto eof = [&] { return std::unexpected(error_at(n, "EOF while parsing a string")); };
    ++m_pos;  // the backslash
    if (m_pos == n) return eof();
    // The position moves on before the letter is judged, so error_at(m_pos) in the default case
    // already points at that letter.
    const char e = m_in[m_pos++];
    char simple = 0;
    switch (e) {
        case '"':
            simple = '"';
            break;
        case '\\':
            simple = '\\';
            break;
        case '/':
            simple = '/';
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u':
            break;
        default:
            return std::unexpected(error_at(m_pos, "invalid escape"));
    }
    // Zero stands for the "u" escape here, as none of the one-letter escapes decodes to a zero
    // byte.
    if (simple != 0) {
        if (decode) m_scratch.push_back(simple);
        return {};
    }

    auto hex4 = [&]() -> JsonResult<std::uint32_t> {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_pos == n) return eof();
            const int h = hex_value(m_in[m_pos]);
            if (h < 0) return std::unexpected(error_at(m_pos + 1, "invalid escape"));
            v = v << 4 | static_cast<std::uint32_t>(h);
            ++m_pos;
        }
        return v;
    };
    std::uint32_t cp = TRY(hex4());
    // A trailing surrogate is legal only as the second half of a pair, which is read further down;
    // met first, it has no partner.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return std::unexpected(error_at(m_pos, "lone trailing surrogate in hex escape"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A leading surrogate must be followed at once by the escape of a trailing one.
        for (const char expected : {'\\', 'u'}) {
            if (m_pos == n) return eof();
            if (m_in[m_pos] != expected) {
                return std::unexpected(error_at(m_pos, "lone leading surrogate in hex escape"));
            }
            ++m_pos;
        }
        const std::uint32_t low = TRY(hex4());
        if (low < 0xDC00 || low > 0xDFFF) {
            return std::unexpected(error_at(m_pos, "lone leading surrogate in hex escape"));
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    // Only the output depends on decode; the checks above also run for strings that are merely
    // skipped.
    if (decode) append_utf8(m_scratch, cp);
    return {};
}

// Starts with m_pos on the opening quote and ends past the closing one. Without escapes the result
// is a view into the input and nothing is copied. With escapes it is a view of m_scratch, which
// the next decoded string with an escape overwrites.
JsonResult<std::string_view> JsonReader::lex_string(bool decode) {
    const std::size_t n = m_in.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_in.data());
    const std::size_t start = ++m_pos;  // past the opening quote
    std::size_t run = start;            // start of the bytes not yet copied to m_scratch
    // Without decode only validity matters: the text returned is unspecified.
    bool escaped = false;
    for (;;) {
        while (m_pos < n && k_string_class[bytes[m_pos]] == k_plain) ++m_pos;
        if (m_pos == n) return std::unexpected(error_at(n, "EOF while parsing a string"));
        switch (k_string_class[bytes[m_pos]]) {
            case k_quote: {
                std::string_view text;
                // The bytes after the last escape are still uncopied. For "a\nb" the backslash
                // case stored the a and the newline, and the b is added here.
                if (escaped && decode) {
                    m_scratch.append(m_in.data() + run, m_pos - run);
                    text = m_scratch;
                } else {
                    text = m_in.substr(start, m_pos - start);
                }
                ++m_pos;
                return text;
            }
            case k_backslash:
                if (decode) {
                    // Cleared at the first escape only; clearing at a later one would lose the
                    // text decoded so far.
                    if (!escaped) m_scratch.clear();
                    m_scratch.append(m_in.data() + run, m_pos - run);
                }
                escaped = true;
                TRY(lex_escape(decode));
                // The next run starts behind the escape, so its raw characters never reach
                // m_scratch.
                run = m_pos;
                break;
            case k_control:
                return std::unexpected(error_at(
                    m_pos + 1, "control character (\\u0000-\\u001F) found while parsing a string"));
            // Only k_high is left, as the loop above has passed the plain bytes. A valid sequence
            // stays part of the current run and is copied with it.
            default: {
                const std::size_t len = utf8_sequence(bytes + m_pos, n - m_pos);
                if (len == 0)
                    return std::unexpected(error_at(m_pos + 1, "invalid unicode code point"));
                m_pos += len;
            }
        }
    }
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
    skip_whitespace();
    if (m_pos < m_in.size() && m_in[m_pos] == '"') {
        const std::string_view text = TRY(lex_string(true));
        // The view may lie in m_scratch, which a later read reuses, so the caller gets its own
        // copy.
        return std::string(text);
    }
    return std::unexpected(invalid_type(expected));
}

// Sorts failures in two. For a u32, 4294967296 and -1 are integers with an invalid value, while
// 1.5, 1e3 and -0 are of an invalid type, named as floating point. Integers too large for the
// conversions here also end up in the second group.
JsonResult<u128> JsonReader::read_unsigned(u128 max, std::string_view what) {
    skip_whitespace();
    if (m_pos == m_in.size() || (m_in[m_pos] != '-' && !is_digit(m_in[m_pos]))) {
        return std::unexpected(invalid_type(what));
    }
    const Number number = TRY(lex_number());
    if (number.integer) {
        if (!number.negative) {
            // Converted against the full 128 bits and not against max, so that a value that is
            // merely too large can still be quoted in the message.
            auto value = digits_value(number.text, std::numeric_limits<u128>::max());
            if (value && *value <= max) return *value;
            if (value) {
                return std::unexpected(error_here(fmt::format(
                    "invalid value: integer `{}`, expected {}", u128_text(*value), what)));
            }
        } else if (auto magnitude = digits_value(number.text.substr(1), u128{1} << 63);
                   magnitude && *magnitude != 0) {
            return std::unexpected(error_here(fmt::format(
                "invalid value: integer `-{}`, expected {}", u128_text(*magnitude), what)));
        }
    }
    const std::string found = TRY(describe_number(number));
    return std::unexpected(error_here(fmt::format("invalid type: {}, expected {}", found, what)));
}

// The narrowing cast loses nothing, as read_unsigned has already refused values above the limit
// passed to it. The same holds for read_u64.
JsonResult<std::uint32_t> JsonReader::read_u32() {
    return static_cast<std::uint32_t>(
        TRY(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32")));
}

JsonResult<std::uint64_t> JsonReader::read_u64() {
    return static_cast<std::uint64_t>(
        TRY(read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64")));
}

JsonResult<u128> JsonReader::read_u128() {
    return read_unsigned(std::numeric_limits<u128>::max(), "u128");
}

JsonResult<bool> JsonReader::read_bool() {
    skip_whitespace();
    if (m_pos < m_in.size() && m_in[m_pos] == 't') {
        TRY(lex_literal("true"));
        return true;
    }
    if (m_pos < m_in.size() && m_in[m_pos] == 'f') {
        TRY(lex_literal("false"));
        return false;
    }
    return std::unexpected(invalid_type("a boolean"));
}

JsonResult<bool> JsonReader::consume_null() {
    skip_whitespace();
    if (m_pos == m_in.size()) return std::unexpected(error_at(m_pos, "EOF while parsing a value"));
    // The value stays unread when it is not null, so the caller can go on and read it as the type
    // it expects.
    if (m_in[m_pos] != 'n') return false;
    TRY(lex_literal("null"));
    return true;
}

// kind is 'o' for an object and 'a' for an array. A value of another kind is reported through
// invalid_type, which also covers the end of the input.
JsonResult<void> JsonReader::open(char kind, std::string_view expected) {
    skip_whitespace();
    if (m_pos == m_in.size() || m_in[m_pos] != (kind == 'o' ? '{' : '[')) {
        return std::unexpected(invalid_type(expected));
    }
    // Checked before the writes below, as m_depth is the index of the new entry and k_max_depth
    // would be one past the arrays.
    if (m_depth == k_max_depth)
        return std::unexpected(error_at(m_pos + 1, "recursion limit exceeded"));
    m_kind[m_depth] = kind;
    m_first[m_depth] = true;
    ++m_depth;
    ++m_pos;
    return {};
}

JsonResult<void> JsonReader::begin_object(std::string_view expected) {
    return open('o', expected);
}

JsonResult<void> JsonReader::begin_array(std::string_view expected) {
    return open('a', expected);
}

// Stops just behind the colon, so the value must be read or skipped before the next call. Each
// member but the first must be preceded by a comma; m_first tells the two apart.
JsonResult<std::optional<std::string_view>> JsonReader::next_member(bool decode) {
    // The depth test also keeps m_depth - 1 from wrapping when no container is open.
    if (m_depth == 0 || m_kind[m_depth - 1] != 'o') {
        return std::unexpected(error_here("object member read outside an object"));
    }
    const std::size_t n = m_in.size();
    skip_whitespace();
    if (m_pos == n) return std::unexpected(error_at(n, "EOF while parsing an object"));
    char c = m_in[m_pos];
    // Looked at before the comma rules, so this closes both an empty object and one whose last
    // value was just read. A brace that follows a comma is caught separately below.
    if (c == '}') {
        ++m_pos;
        --m_depth;
        return std::nullopt;
    }
    if (m_first[m_depth - 1]) {
        m_first[m_depth - 1] = false;
    } else {
        if (c != ',') return std::unexpected(error_at(m_pos + 1, "expected `,` or `}`"));
        ++m_pos;
        skip_whitespace();
        if (m_pos == n) return std::unexpected(error_at(n, "EOF while parsing a value"));
        c = m_in[m_pos];
        if (c == '}') return std::unexpected(error_at(m_pos + 1, "trailing comma"));
    }
    if (c != '"') return std::unexpected(error_at(m_pos + 1, "key must be a string"));
    const std::string_view key = TRY(lex_string(decode));
    skip_whitespace();
    if (m_pos == n) return std::unexpected(error_at(n, "EOF while parsing an object"));
    if (m_in[m_pos] != ':') return std::unexpected(error_at(m_pos + 1, "expected `:`"));
    ++m_pos;
    return key;
}

JsonResult<std::optional<std::string_view>> JsonReader::next_key_view() {
    return next_member(true);
}

JsonResult<std::optional<std::string>> JsonReader::next_key() {
    const auto key = TRY(next_member(true));
    if (!key) return std::nullopt;
    return std::string(*key);
}

// Not a plain query: it consumes the comma or the closing bracket, so it is called once before
// each element. For [1,2] it answers true, true, false. A second call without reading the element
// finds no comma and fails.
JsonResult<bool> JsonReader::has_next() {
    if (m_depth == 0 || m_kind[m_depth - 1] != 'a') {
        return std::unexpected(error_here("array element read outside an array"));
    }
    const std::size_t n = m_in.size();
    skip_whitespace();
    if (m_pos == n) return std::unexpected(error_at(n, "EOF while parsing a list"));
    const char c = m_in[m_pos];
    if (c == ']') {
        ++m_pos;
        --m_depth;
        return false;
    }
    if (m_first[m_depth - 1]) {
        m_first[m_depth - 1] = false;
        return true;
    }
    if (c != ',') return std::unexpected(error_at(m_pos + 1, "expected `,` or `]`"));
    ++m_pos;
    skip_whitespace();
    if (m_pos == n) return std::unexpected(error_at(n, "EOF while parsing a value"));
    if (m_in[m_pos] == ']') return std::unexpected(error_at(m_pos + 1, "trailing comma"));
    return true;
}

JsonResult<void> JsonReader::skip_value() {
    // Containers are tracked on the reader's own bounded stack, so a deep
    // document costs no native stack and stops at the depth limit.
    const std::size_t base = m_depth;
    // For {"a":[1,2]}: the object opens, next_member finds "a", the array opens and has_next leads
    // to 1 and then 2. Its next call closes the array, next_member closes the object, and the
    // depth is back at base.
    for (;;) {
        switch (TRY(peek_kind())) {
            case JsonKind::Object:
                TRY(open('o', "a map"));
                break;
            case JsonKind::Array:
                TRY(open('a', "a sequence"));
                break;
            case JsonKind::String:
                TRY(lex_string(false));
                break;
            case JsonKind::Number:
                TRY(lex_number());
                break;
            case JsonKind::Null:
                TRY(lex_literal("null"));
                break;
            case JsonKind::Bool:
                // peek_kind has left m_pos on the first letter, which tells which of the two words
                // to expect.
                TRY(lex_literal(m_in[m_pos] == 't' ? "true" : "false"));
                break;
        }
        // Move on to the next value, closing the containers that end here.
        for (;;) {
            // A scalar at the starting level returns here at once; a container returns only after
            // its closing bracket has been popped. Containers that were open before the call are
            // left alone.
            if (m_depth == base) return {};
            if (m_kind[m_depth - 1] == 'o') {
                // A key means that a value follows, so the outer loop takes over. No key means
                // that this object has just closed, and its parent is looked at next.
                if (TRY(next_member(false))) break;
            } else if (TRY(has_next())) {
                break;
            }
        }
    }
}

JsonResult<void> JsonReader::finish() {
    // Trailing text can be judged only once the containers are closed; with one still open, the
    // caller has stopped too early.
    if (m_depth != 0) return std::unexpected(error_here("value not finished"));
    skip_whitespace();
    if (m_pos != m_in.size()) return std::unexpected(error_at(m_pos + 1, "trailing characters"));
    return {};
}

JsonResult<void> read_record(JsonReader& reader, std::string_view description,
                             std::span<const RecordField> fields) {
    // seen below has one bit per field, and a shift by 64 or more would be undefined.
    if (fields.size() > 64) return std::unexpected(reader.error_here("record has too many fields"));
    const JsonKind kind = TRY(reader.peek_kind());
    if (kind == JsonKind::Array) {
        TRY(reader.begin_array(description));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // The array form has no names to tell which value was left out, so even optional
            // fields must be present. The count reported, i, is the number of elements read so
            // far.
            if (!TRY(reader.has_next())) {
                return std::unexpected(reader.error_here(
                    fmt::format("invalid length {}, expected {} with {} element{}", i, description,
                                fields.size(), fields.size() == 1 ? "" : "s")));
            }
            TRY(fields[i].read(reader));
        }
        // has_next has already consumed the comma here, so the error points at the first surplus
        // element.
        if (TRY(reader.has_next()))
            return std::unexpected(reader.error_at_peek("trailing characters"));
        return {};
    }
    if (kind != JsonKind::Object) return std::unexpected(reader.invalid_type(description));

    TRY(reader.begin_object(description));
    std::uint64_t seen = 0;
    for (;;) {
        const auto key = TRY(reader.next_key_view());
        if (!key) break;
        // A linear search, with i equal to fields.size() when the key is unknown. Otherwise i is
        // also the field's bit in seen.
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != *key) ++i;
        if (i == fields.size()) {
            TRY(reader.skip_value());
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        // Tested before the value is read, so a repeated key cannot overwrite what the first one
        // stored. The key view is still valid, as nothing has been read since.
        if (seen & bit)
            return std::unexpected(reader.error_here(fmt::format("duplicate field `{}`", *key)));
        seen |= bit;
        // The decoder must consume exactly one value; if it leaves some of it, the next
        // next_key_view call fails at the comma check.
        TRY(fields[i].read(reader));
    }
    // Fields are checked in table order and only the first missing one is named. The reader is
    // past the closing brace by now, so the error lies on that brace.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && !fields[i].optional) {
            return std::unexpected(
                reader.error_here(fmt::format("missing field `{}`", fields[i].name)));
        }
    }
    return {};
}

}  // namespace tirnel::patcher
