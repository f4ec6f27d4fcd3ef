#include "platform/win32/long_path.hpp"

#include <windows.h>

#include <optional>

namespace tirnel::platform::win32 {

namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_extended(std::wstring_view path) {
    return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\");
}

// A drive path (C:\) or a share or device path (\\): normalising such a path
// never makes it longer, so a short one needs no look.
bool is_absolute(std::wstring_view path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
    return path.size() >= 3 && path[1] == L':' && is_separator(path[2]) &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

std::optional<std::wstring> full_path(std::wstring_view path) {
    const std::wstring text(path);
    std::wstring buf(text.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameW(text.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

}  // namespace

std::wstring extended_length_form(std::wstring_view full) {
    if (is_extended(full)) return std::wstring(full);
    if (full.starts_with(L"\\\\.\\")) return L"\\\\?\\" + std::wstring(full.substr(4));
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + std::wstring(full);
    return std::wstring(full);
}

std::wstring file_call_path(std::wstring_view path, std::size_t limit) {
    if (is_extended(path) || (path.size() <= limit && is_absolute(path))) {
        return std::wstring(path);
    }
    const auto full = full_path(path);
    if (!full || full->size() <= limit) return std::wstring(path);
    return extended_length_form(*full);
}

}  // namespace tirnel::platform::win32
