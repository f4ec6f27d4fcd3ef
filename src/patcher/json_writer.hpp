#pragma once
// The JSON writer: exact bytes. Compact form has no whitespace at all; pretty
// form puts each member on its own line, two spaces per level, ": " after a
// key, "{}" / "[]" for empty containers, and no newline after the last brace.
// Strings escape only '"', '\\' and control characters (\b \t \n \f \r, else
// \u00xx in lower-case hex); '/' and non-ASCII bytes are written as they are.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tirnel::patcher {

enum class JsonStyle { Compact, Pretty };

// Appends the JSON string literal of text (quotes included) to out.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
  public:
    explicit JsonWriter(JsonStyle style = JsonStyle::Compact) : m_style(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next object member; the member's value follows.
    void key(std::string_view name);
    void string(std::string_view text);
    void u64(std::uint64_t value);
    void u128(unsigned __int128 value);
    void boolean(bool value);
    void null();
    // Appends an already-encoded JSON value as the next value.
    void raw(std::string_view json);

    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

  private:
    void before_value();
    void newline_indent(std::size_t depth);

    JsonStyle m_style;
    std::string m_out;
    std::vector<std::size_t> m_counts;  // members written per open container
    bool m_after_key = false;
};

}  // namespace tirnel::patcher
