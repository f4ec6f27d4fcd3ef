#pragma once
// Shared by the fuzz targets: the property check that ends a run the way
// libFuzzer reports as a crash (the input is then saved as an artifact), and
// facts about an input that the targets compare against what the code says.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line,
                              const std::string& detail) {
    std::fprintf(stderr, "\n==fuzz== property broken at %s:%d: %s\n==fuzz== %s\n", file, line,
                 condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// FUZZ_CHECK(condition, "fmt text {}", args...): aborts with the formatted
// detail when condition is false.
#define FUZZ_CHECK(condition, ...)                                                          \
    do {                                                                                    \
        if (!(condition))                                                                   \
            ::tirnel::fuzz::fail(#condition, __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
    } while (0)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The deepest nesting of arrays and objects in a text that is known to be
// well-formed JSON (brackets inside strings do not count).
inline std::size_t json_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The code points of valid UTF-8 text.
inline std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t width = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = width == 1 ? b : b & (0x7F >> width);
        for (std::size_t k = 1; k < width; ++k) c = c << 6 | (text[i + k] & 0x3F);
        out += c;
        i += width;
    }
    return out;
}

// A reader error must name a place inside the input: line from 1 up to the
// number of lines, column no further than the end of that line. (Line 0 is
// reserved for errors that have no place, such as running out of memory.)
inline void check_reader_error(std::string_view input, const patcher::JsonError& error) {
    FUZZ_CHECK(!error.message.empty(), "an error without a message");
    if (error.line == 0) {
        FUZZ_CHECK(error.column == 0, "placeless error with a column: {}", error.debug());
        return;
    }
    std::size_t line_start = 0;
    for (std::size_t line = 1; line < error.line; ++line) {
        const std::size_t nl = input.find('\n', line_start);
        FUZZ_CHECK(nl != std::string_view::npos, "error line past the input: {}", error.debug());
        line_start = nl + 1;
    }
    const std::size_t line_end = std::min(input.find('\n', line_start), input.size());
    FUZZ_CHECK(error.column <= line_end - line_start, "error column past its line: {}",
               error.debug());
}

}  // namespace tirnel::fuzz
