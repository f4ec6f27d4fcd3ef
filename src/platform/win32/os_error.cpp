/*
 * Turns Windows error codes into IoError values and converts text between UTF-16 and UTF-8.
 * last_os_error takes the calling thread's code and hands it to os_error, which joins the group
 * from kind_of, the number itself and the text from system_message. It has to run right after the
 * failed call, because another Win32 call may overwrite the code. Both narrowing functions go
 * through convert and differ only in what becomes of an unpaired surrogate.
 */
#include "platform/win32/os_error.hpp"

#include "platform/utf8.hpp"

#include <windows.h>

namespace tirnel::platform::win32 {

namespace {

// Windows codes grouped the way callers branch on them.
IoErrorKind kind_of(std::uint32_t code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return IoErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
            return IoErrorKind::PermissionDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return IoErrorKind::AlreadyExists;
        case ERROR_INVALID_PARAMETER:
            return IoErrorKind::InvalidInput;
        case ERROR_INVALID_DATA:
            return IoErrorKind::InvalidData;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return IoErrorKind::StorageFull;
        case ERROR_DIRECTORY:
            return IoErrorKind::NotADirectory;
        case ERROR_DIR_NOT_EMPTY:
            return IoErrorKind::DirectoryNotEmpty;
        case ERROR_WRITE_PROTECT:
            return IoErrorKind::ReadOnlyFilesystem;
        case ERROR_NOT_SAME_DEVICE:
            return IoErrorKind::CrossesDevices;
        case ERROR_CALL_NOT_IMPLEMENTED:
        case ERROR_NOT_SUPPORTED:
            return IoErrorKind::Unsupported;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return IoErrorKind::OutOfMemory;
        default:
            // The number is kept in the IoError, so callers can still tell ungrouped codes apart,
            // as is_absence does.
            return IoErrorKind::Other;
    }
}

// The system's message for a code, without the line break Windows ends it with.
std::string system_message(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With the allocate flag the function stores a pointer to its own buffer through this
    // argument, hence the cast; that buffer is released with LocalFree.
    const DWORD len =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (len == 0 || buffer == nullptr) return "Unknown error";
    std::wstring_view text(buffer, len);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    std::string out = narrow(text);
    LocalFree(buffer);
    return out;
}

}  // namespace

IoError os_error(std::uint32_t code) {
    return IoError::from_os(static_cast<int>(code), kind_of(code), system_message(code));
}

IoError last_os_error() {
    // The code is read before os_error runs, so the message lookup cannot disturb it.
    return os_error(GetLastError());
}

std::wstring widen(std::string_view utf8) {
    // The conversion call rejects a length of zero, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call measures and the second fills. Malformed UTF-8 becomes U+FFFD, so a surrogate
    // that narrow kept does not survive the way back.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

namespace {

std::string convert(std::wstring_view utf16, bool* lossless, bool replace) {
    if (lossless != nullptr) *lossless = true;
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(utf16[i]);
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < utf16.size()) {
            const std::uint32_t low = static_cast<std::uint16_t>(utf16[i + 1]);
            if (low >= 0xdc00 && low <= 0xdfff) {
                // Joins a pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of i skips the low half.
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                ++i;
            }
        }
        // A joined pair is at least 0x10000, so only a surrogate without its partner gets here,
        // including a high one at the very end.
        if (c >= 0xd800 && c <= 0xdfff) {
            if (lossless != nullptr) *lossless = false;
            // Kept, it stays in the generalised (WTF-8) form, which no UTF-8
            // check accepts, so a caller can refuse it.
            if (replace) c = 0xfffd;
        }
        platform::append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::string narrow(std::wstring_view utf16, bool* lossless) {
    return convert(utf16, lossless, false);
}

std::string narrow_replacing(std::wstring_view utf16, bool* lossless) {
    return convert(utf16, lossless, true);
}

}  // namespace tirnel::platform::win32
