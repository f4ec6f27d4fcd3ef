#pragma once
// The operating system's I/O error as a value. OS error codes are translated
// into it once, in src/platform/, and nowhere else.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace tirnel::platform {

// The kinds a caller may branch on; the names are what debug forms print.
enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    Interrupted,
    WriteZero,
    UnexpectedEof,
    StorageFull,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    CrossesDevices,
    Unsupported,
    OutOfMemory,
    Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);

class IoError {
  public:
    // An error the OS reported: keeps its code, derives kind and message from it.
    static IoError from_errno(int code);
    // An error the OS reported whose kind and message the platform layer has
    // already worked out (Windows codes: the system's own message).
    static IoError from_os(int code, IoErrorKind kind, std::string message);
    // An error raised by this program without an OS code ("not a regular file").
    static IoError custom(IoErrorKind kind, std::string message);

    bool has_code() const { return m_has_code; }
    int code() const { return m_code; }
    IoErrorKind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }

    // "No such file or directory (os error 2)", or the message alone without a code.
    std::string display() const;
    // Os { code: 2, kind: NotFound, message: "No such file or directory" }
    // Custom { kind: InvalidInput, error: "cannot make an empty path absolute" }
    std::string debug() const;

  private:
    bool m_has_code = false;
    int m_code = 0;
    IoErrorKind m_kind = IoErrorKind::Other;
    std::string m_message;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The debug form of a text: double-quoted, with \" \\ \n \r \t \0 and \u{hex}
// for other control characters. Shared by every debug form of the system.
std::string debug_quote(std::string_view text);

}  // namespace tirnel::platform
