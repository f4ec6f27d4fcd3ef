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

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::patcher {

template <class T>
using JsonResult = std::expected<T, JsonError>;

enum class JsonKind { Null, Bool, Number, String, Object, Array };

class JsonReader {
public:
    explicit JsonReader(std::string_view input);

    // The kind of the next value (whitespace skipped); "EOF while parsing a
    // value" at the end, "expected value" for a byte that starts none.
    JsonResult<JsonKind> peek_kind();

    // Typed reads of the next value. A value of another kind fails with
    // "invalid type: {found}, expected {what}" (found like: null, boolean
    // `true`, integer `5`, floating point `1.5`, string "x", map, sequence).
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
    // Arrays: begin_array consumes "["; has_next tells whether another element
    // follows (consuming the comma) or consumes the closing "]".
    JsonResult<void> begin_array(std::string_view expected = "a sequence");
    JsonResult<bool> has_next();

    // Skips one whole value of any kind, validating it; iterative.
    JsonResult<void> skip_value();
    // Only whitespace may remain; else "trailing characters".
    JsonResult<void> finish();

    // An error at the current position (for decoders' own messages).
    JsonError error_here(std::string message) const;
    // An error at the start of the next value.
    JsonError error_at_peek(std::string message) const;

private:
    std::string_view m_in;
    std::size_t m_pos = 0;
    std::size_t m_depth = 0;
    // Per open container: whether a member/element has been read (comma rules).
    std::string m_stack;  // 'o' or 'a' per level, bounded by the depth limit
    std::string m_first;  // '1' when the next member is the first of its container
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
JsonResult<void> read_record(JsonReader& reader, std::string_view description,
                             std::span<const RecordField> fields);

// Reads a list: a JSON array whose elements each go to read_element.
JsonResult<void> read_list(JsonReader& reader, const std::function<JsonResult<void>(JsonReader&)>& read_element);

}  // namespace tirnel::patcher
