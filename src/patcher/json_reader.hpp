#pragma once
// The JSON reader: a position-tracking pull parser over one whole buffer.
// Strict RFC 8259: exactly one value, UTF-8 checked (also inside strings),
// escapes and surrogate pairs checked, numbers by the grammar, nesting bounded
// at 128 levels without recursion ("recursion limit exceeded" for the 129th).
// Every error carries the line and column of the fault (see JsonError).
//
// Typed decoders are built on it: records are read from an object (keys
// matched exactly, unknown keys skipped but validated, a known key twice is
// "duplicate field `k`", a missing one "missing field `k`") or from an array
// of the values in key order ("invalid length {i}, expected {desc}" when
// short, "trailing characters" when long). See read_record below.
//
// A reader is used by one thread; it does not own the input, which must
// outlive it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "patcher/error.hpp"
#include "platform/utf8.hpp"

namespace tirnel::patcher {

template <class T>
using JsonResult = std::expected<T, JsonError>;

enum class JsonKind { Null, Bool, Number, String, Object, Array };

// True when text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);
// Appends a code point as UTF-8 (the platform's encoder).
using platform::append_utf8;

class JsonReader {
  public:
    static constexpr std::size_t k_max_depth = 128;

    explicit JsonReader(std::string_view input) : m_in(input) {}

    // The kind of the next value (whitespace skipped); "EOF while parsing a
    // value" at the end, "expected value" for a byte that starts none.
    JsonResult<JsonKind> peek_kind();

    // Typed reads of the next value. A value of another kind fails with
    // "invalid type: {found}, expected {what}" (found like: null, boolean
    // `true`, integer `5`, floating point `1.5`, string "x", map, sequence).
    // Unsigned reads accept only integers without sign, fraction or exponent
    // that fit; "invalid value: integer `-1`, expected u64" otherwise.
    JsonResult<std::string> read_string(std::string_view expected = "a string");
    JsonResult<std::uint32_t> read_u32();
    JsonResult<std::uint64_t> read_u64();
    JsonResult<unsigned __int128> read_u128();
    JsonResult<bool> read_bool();
    // True and consumes when the next value is null.
    JsonResult<bool> consume_null();

    // Objects: begin_object consumes "{" (or fails with invalid type, expected
    // `expected`); next_key returns each member name and leaves the reader at
    // its value, or nullopt after the closing "}".
    JsonResult<void> begin_object(std::string_view expected = "a map");
    JsonResult<std::optional<std::string>> next_key();
    // As next_key, without a copy: the view is valid until the next read.
    JsonResult<std::optional<std::string_view>> next_key_view();
    // Arrays: begin_array consumes "["; has_next tells whether another element
    // follows (consuming the comma) or consumes the closing "]".
    JsonResult<void> begin_array(std::string_view expected = "a sequence");
    JsonResult<bool> has_next();

    // Skips one whole value of any kind, validating it; iterative.
    JsonResult<void> skip_value();
    // The offset of the next byte to read (after skip_value: the end of the
    // value skipped), so callers can keep a value's raw text.
    std::size_t offset() const { return m_pos; }
    // Only whitespace may remain; else "trailing characters".
    JsonResult<void> finish();

    // The "invalid type: {found}, expected {expected}" error for the next
    // value (reads a scalar to name it); a malformed value gives its own error.
    JsonError invalid_type(std::string_view expected);

    // An error at the current position (for decoders' own messages).
    JsonError error_here(std::string message) const;
    // An error at the start of the next value.
    JsonError error_at_peek(std::string message) const;

  private:
    struct Number {
        std::string_view text;
        bool negative = false;
        bool integer = true;  // no fraction, no exponent
    };

    JsonError error_at(std::size_t offset, std::string message) const;
    void skip_whitespace();
    JsonResult<void> open(char kind, std::string_view expected);
    JsonResult<std::optional<std::string_view>> next_member(bool decode);
    JsonResult<std::string_view> lex_string(bool decode);
    JsonResult<void> lex_escape(bool decode);
    JsonResult<Number> lex_number();
    JsonResult<void> lex_literal(std::string_view word);
    JsonResult<unsigned __int128> read_unsigned(unsigned __int128 max, std::string_view what);
    JsonResult<std::string> describe_number(const Number& number);

    std::string_view m_in;
    std::size_t m_pos = 0;
    std::size_t m_depth = 0;
    // Per open container: 'o' or 'a', and whether its next member is the
    // first (comma rules). Fixed size: the depth bound makes a stack needless.
    std::array<char, k_max_depth> m_kind{};
    std::array<bool, k_max_depth> m_first{};
    std::string m_scratch;  // decoded text of a string that had escapes
};

// One field of a record: its key, whether it may be missing (optional), and
// the decoder that reads its value.
struct RecordField {
    std::string_view name;
    bool optional = false;
    std::function<JsonResult<void>(JsonReader&)> read;
};

// Reads a record from an object or an array (rules above). description is
// "struct Manifest"; array messages say "struct Manifest with 8 elements".
// Optional fields that are absent are left as the caller initialised them.
// At most 64 fields.
JsonResult<void> read_record(JsonReader& reader, std::string_view description,
                             std::span<const RecordField> fields);

// Reads a list: a JSON array whose elements each go to read_element, a
// callable JsonResult<void>(JsonReader&).
template <class ReadElement>
JsonResult<void> read_list(JsonReader& reader, ReadElement&& read_element) {
    if (auto begun = reader.begin_array(); !begun) return begun;
    for (;;) {
        auto more = reader.has_next();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) return {};
        if (auto read = read_element(reader); !read) return read;
    }
}

}  // namespace tirnel::patcher
