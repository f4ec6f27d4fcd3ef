#include "platform/win32/command_line.hpp"

namespace tirnel::platform::win32 {

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote would escape it: doubled.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line = quote_argument(program);
    for (const std::wstring& arg : args) {
        line.push_back(L' ');
        line += quote_argument(arg);
    }
    return line;
}

}  // namespace tirnel::platform::win32
