#pragma once
// The Windows command-line rules, in both directions: how a program's
// command line is quoted from its arguments (so that the started program's
// own parser gives them back unchanged) and how it is split again.

#include <string>
#include <vector>

namespace tirnel::platform::win32 {

// One argument quoted for a command line: left bare when it holds no space,
// tab, newline or double quote and is not empty; otherwise wrapped in double
// quotes, each quote preceded by a backslash and the backslashes before a
// quote or before the closing quote doubled.
std::wstring quote_argument(const std::wstring& arg);
// The command line of program and args: the program is quoted the same way.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace tirnel::platform::win32
