#pragma once
// The system reads a name or an argument only up to its first NUL, so text
// that holds one would reach it as a shorter, other name. Every call of the
// platform layer refuses such text before it makes a system call.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace tirnel::platform {

// The reason that the command readers give for a path argument holding one.
inline constexpr std::string_view k_nul_in_path = "a path cannot hold a NUL character";

inline bool path_holds_nul(const std::filesystem::path& path) {
    const auto& native = path.native();
    return std::find(native.begin(), native.end(), std::filesystem::path::value_type{}) !=
           native.end();
}

inline bool text_holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Success, or Custom InvalidInput "path contains a NUL character" when any of
// paths holds one.
template <class... Paths>
IoResult<void> refuse_nul_paths(const Paths&... paths) {
    if ((path_holds_nul(paths) || ...))
        return std::unexpected(
            IoError::custom(IoErrorKind::InvalidInput, "path contains a NUL character"));
    return {};
}

// Success, or Custom InvalidInput "argument contains a NUL character" when
// any of texts holds one.
inline IoResult<void> refuse_nul_texts(const std::vector<std::string>& texts) {
    if (std::ranges::any_of(texts, text_holds_nul))
        return std::unexpected(
            IoError::custom(IoErrorKind::InvalidInput, "argument contains a NUL character"));
    return {};
}

}  // namespace tirnel::platform
