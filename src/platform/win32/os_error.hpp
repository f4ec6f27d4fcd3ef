#pragma once
// The one translation of a Windows error code into an IoError, and the
// UTF-8 <-> UTF-16 conversions of the path edge. Every Win32 call in this
// folder reports through these, so the mapping lives in one place.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace tirnel::platform::win32 {

// The IoError of a Windows error code: its kind and the system's own message.
IoError os_error(std::uint32_t code);
// The IoError of GetLastError().
IoError last_os_error();

// UTF-8 -> UTF-16 and back. An unpaired surrogate (Windows names may hold
// one) comes out in the WTF-8 form, which is not UTF-8; the flag says so.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16, bool* lossless = nullptr);
// The same, but an unpaired surrogate becomes U+FFFD: always UTF-8.
std::string narrow_replacing(std::wstring_view utf16, bool* lossless = nullptr);

}  // namespace tirnel::platform::win32
