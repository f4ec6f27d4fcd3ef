#pragma once
// Paths of any length for the wide file calls. Windows takes a plain path
// of at most 259 characters (MAX_PATH less its NUL) and makes a folder of at
// most 247 (room left for an 8.3 name), unless the program is long-path aware
// on a system that allows it. The extended-length form, \\?\ in front, has no
// such limit, but the system passes it on unparsed: "." and ".." are not
// resolved, "/" is no separator and a relative path means nothing. So a long
// path is made absolute and normalised first (GetFullPathNameW), then given
// the prefix. Paths shown to people never carry it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tirnel::platform::win32 {

inline constexpr std::size_t k_plain_path_limit = 259;
inline constexpr std::size_t k_plain_folder_limit = 247;

// The text to hand a wide file call for path: unchanged when it is already
// in an extended (\\?\) or NT (\??\) form, or when its absolute form is at
// most limit characters long; otherwise its absolute, normalised form in the
// extended-length form (\\?\C:\..., \\?\UNC\server\share\...). A path that
// cannot be made absolute is handed on unchanged, for the call to fail with
// its own error. Pass k_plain_folder_limit for a folder to be created.
std::wstring file_call_path(std::wstring_view path, std::size_t limit = k_plain_path_limit);
inline std::wstring file_call_path(const std::wstring& path,
                                   std::size_t limit = k_plain_path_limit) {
    return file_call_path(std::wstring_view(path), limit);
}
inline std::wstring file_call_path(const std::filesystem::path& path,
                                   std::size_t limit = k_plain_path_limit) {
    return file_call_path(std::wstring_view(path.native()), limit);
}

// The extended-length form of an absolute, normalised path as
// GetFullPathNameW gives it: C:\x becomes \\?\C:\x, \\server\share\x becomes
// \\?\UNC\server\share\x, the device form \\.\x becomes \\?\x; a path already
// extended, or of another form, is returned unchanged.
std::wstring extended_length_form(std::wstring_view full);

}  // namespace tirnel::platform::win32
