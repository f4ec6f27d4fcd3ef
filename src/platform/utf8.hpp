#pragma once
// The one UTF-8 encoder: JSON escapes and the UTF-16 names of the Windows
// platform layer both end up here.

#include <cstdint>
#include <string>

namespace tirnel::platform {

// Appends a code point as UTF-8. A surrogate (U+D800..U+DFFF) is written in
// the same three-byte form, which UTF-8 checks refuse (WTF-8).
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace tirnel::platform
