#pragma once
// Small text rules shared across the release model: ASCII-only case folding
// (paths are compared ASCII-case-insensitively; other letters are unchanged)
// and the 64-digit lower-case hex form of a SHA-256.

#include <string>
#include <string_view>

namespace tirnel::patcher {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Exactly 64 characters of 0-9 and a-f: a chunk or file hash, a chunk-cache name.
constexpr bool is_lower_hex_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tirnel::patcher
