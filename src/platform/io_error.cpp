/*
 * Builds error values and renders them as text. The three factories fill the same fields:
 * from_errno looks up kind and message itself, while from_os and custom take them from the caller.
 * Whether a code was set then decides the form that display and debug print. The debug form runs
 * its message through debug_quote, so a message with line breaks still prints on one line.
 */
#include "platform/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tirnel::platform {

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound:
            return "NotFound";
        case IoErrorKind::PermissionDenied:
            return "PermissionDenied";
        case IoErrorKind::AlreadyExists:
            return "AlreadyExists";
        case IoErrorKind::WouldBlock:
            return "WouldBlock";
        case IoErrorKind::InvalidInput:
            return "InvalidInput";
        case IoErrorKind::InvalidData:
            return "InvalidData";
        case IoErrorKind::Interrupted:
            return "Interrupted";
        case IoErrorKind::WriteZero:
            return "WriteZero";
        case IoErrorKind::UnexpectedEof:
            return "UnexpectedEof";
        case IoErrorKind::StorageFull:
            return "StorageFull";
        case IoErrorKind::NotADirectory:
            return "NotADirectory";
        case IoErrorKind::IsADirectory:
            return "IsADirectory";
        case IoErrorKind::DirectoryNotEmpty:
            return "DirectoryNotEmpty";
        case IoErrorKind::ReadOnlyFilesystem:
            return "ReadOnlyFilesystem";
        case IoErrorKind::CrossesDevices:
            return "CrossesDevices";
        case IoErrorKind::Unsupported:
            return "Unsupported";
        case IoErrorKind::OutOfMemory:
            return "OutOfMemory";
        case IoErrorKind::Other:
            return "Other";
    }
    // Reached only by a value that is no enumerator, such as a cast integer. The switch has no
    // default, so compilers that warn about unhandled enumerators can point at a newly added kind.
    return "Other";
}

namespace {

// Codes not listed become Other. InvalidData, WriteZero and UnexpectedEof have no errno here, so
// they only arise when a caller passes them to from_os or custom.
IoErrorKind kind_of_errno(int code) {
    switch (code) {
        case ENOENT:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        case EEXIST:
            return IoErrorKind::AlreadyExists;
        // On Linux EAGAIN has the same value, so this label covers it and a second one would not
        // compile.
        case EWOULDBLOCK:
            return IoErrorKind::WouldBlock;
        case EINVAL:
            return IoErrorKind::InvalidInput;
        case EINTR:
            return IoErrorKind::Interrupted;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return IoErrorKind::StorageFull;
        case ENOTDIR:
            return IoErrorKind::NotADirectory;
        case EISDIR:
            return IoErrorKind::IsADirectory;
        case ENOTEMPTY:
            return IoErrorKind::DirectoryNotEmpty;
        case EROFS:
            return IoErrorKind::ReadOnlyFilesystem;
        case EXDEV:
            return IoErrorKind::CrossesDevices;
        case ENOSYS:
        case EOPNOTSUPP:
            return IoErrorKind::Unsupported;
        case ENOMEM:
            return IoErrorKind::OutOfMemory;
        default:
            return IoErrorKind::Other;
    }
}

}  // namespace

IoError IoError::from_errno(int code) {
    IoError e;
    e.m_has_code = true;
    e.m_code = code;
    e.m_kind = kind_of_errno(code);
    char buf[256];
#ifdef _WIN32
    const char* text = strerror_s(buf, sizeof buf, code) == 0 ? buf : nullptr;
#else
    // GNU strerror_r returns the message, which may not live in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
#endif
    // Copied into the string here, because buf ends with this function. ENOENT, 2 on Linux, thus
    // ends as code 2, kind NotFound and the library's text.
    e.m_message = text ? text : "Unknown error";
    return e;
}

IoError IoError::from_os(int code, IoErrorKind kind, std::string message) {
    IoError e;
    e.m_has_code = true;
    e.m_code = code;
    e.m_kind = kind;
    e.m_message = std::move(message);
    return e;
}

// m_has_code keeps its default of false, which makes display leave out the number and debug print
// the Custom form.
IoError IoError::custom(IoErrorKind kind, std::string message) {
    IoError e;
    e.m_kind = kind;
    e.m_message = std::move(message);
    return e;
}

std::string IoError::display() const {
    if (m_has_code) return fmt::format("{} (os error {})", m_message, m_code);
    return m_message;
}

std::string IoError::debug() const {
    if (m_has_code) {
        // Doubled braces are fmt's escape for a literal brace; the single pairs take the
        // arguments.
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", m_code,
                           io_error_kind_name(m_kind), debug_quote(m_message));
    }
    return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(m_kind),
                       debug_quote(m_message));
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // the c < 0x20 test below.
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F (C2 80..C2 9F) are control characters too; U+0085
        // breaks lines for some readers, so none may stay raw in a one-line form.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                // Skips the second byte, which the escape already stands for.
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace tirnel::platform
