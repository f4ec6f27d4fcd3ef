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
concept tirnel_narrow_text = std::same_as<std::remove_cvref_t<Text>, std::string> ||
                             std::same_as<std::remove_cvref_t<Text>, std::string_view> ||
                             std::same_as < std::remove_cvref_t<Text>,
const char* > || std::same_as<std::remove_cvref_t<Text>, char*>;

template <tirnel_narrow_text Text>
std::filesystem::path operator/(const std::filesystem::path& dir, Text&& name) = delete;
