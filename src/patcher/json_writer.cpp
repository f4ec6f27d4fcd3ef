/*
 * Builds JSON text by appending to one string, with a stack of member counts that decides where
 * commas and line breaks go. Value methods call before_value first, while key does that work for
 * object members and sets m_after_key so the value adds no second separator. Callers must pair
 * each begin with the matching end, as the stack does not record which bracket was opened.
 */
#include "patcher/json_writer.hpp"

#include <charconv>

namespace tirnel::patcher {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could compare below 0x20
        // and be escaped.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the text before this character and restarts behind it: for a"b this appends a,
        // then \", and b follows after the loop.
        out.append(text.data() + run, i - run);
        run = i + 1;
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
                out += "\\u00";
                out.push_back(k_hex[c >> 4]);
                out.push_back(k_hex[c & 0xf]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
    m_out.push_back('\n');
    m_out.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty()) return;
    // The old count decides: 0 means first member, no comma.
    if (m_counts.back()++ > 0) m_out.push_back(',');
    if (m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
}

void JsonWriter::key(std::string_view name) {
    // Needs an open container, since back() on an empty vector is undefined.
    if (m_counts.back()++ > 0) m_out.push_back(',');
    if (m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
    append_json_string(m_out, name);
    m_out += m_style == JsonStyle::Pretty ? ": " : ":";
    m_after_key = true;
}

void JsonWriter::begin_object() {
    before_value();
    m_out.push_back('{');
    // Pushed after before_value, so the object counts as a member of its parent.
    m_counts.push_back(0);
}

void JsonWriter::begin_array() {
    before_value();
    m_out.push_back('[');
    m_counts.push_back(0);
}

void JsonWriter::end_object() {
    const bool had_members = m_counts.back() > 0;
    m_counts.pop_back();
    // The level is already popped, so the brace lines up with the parent's members.
    if (had_members && m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
    m_out.push_back('}');
}

void JsonWriter::end_array() {
    const bool had_members = m_counts.back() > 0;
    m_counts.pop_back();
    if (had_members && m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
    m_out.push_back(']');
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(m_out, text);
}

void JsonWriter::u64(std::uint64_t value) {
    before_value();
    // The largest u64 has 20 digits, so the conversion cannot run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    m_out.append(buf, end);
}

void JsonWriter::u128(unsigned __int128 value) {
    before_value();
    // 2^128 - 1 has 39 digits.
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    m_out.append(p, buf + sizeof buf);
}

void JsonWriter::boolean(bool value) {
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    m_out += "null";
}

void JsonWriter::raw(std::string_view json) {
    // The text is inserted unchecked and not re-indented, so it must be one complete value.
    before_value();
    m_out += json;
}

}  // namespace tirnel::patcher
