#pragma once
// Forced into every product source by the build: a path joined with narrow
// text (`dir / name` with a std::string, std::string_view or char pointer)
// does not compile. On Windows such text is read in the ANSI code page and
// names another file; join through platform::utf8_path instead. String
// literals, which hold ASCII names, stay allowed.

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

template <class Text>
inline constexpr bool tirnel_is_narrow_text =
    std::is_same_v<Text, std::string> || std::is_same_v<Text, std::string_view> ||
    std::is_same_v<Text, const char*> || std::is_same_v<Text, char*>;

template <class Text>
concept tirnel_narrow_text = tirnel_is_narrow_text<std::remove_cvref_t<Text>>;

template <tirnel_narrow_text Text>
std::filesystem::path operator/(const std::filesystem::path& dir, Text&& name) = delete;
