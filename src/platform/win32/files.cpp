// Windows files: CreateFileW open modes, reads and writes, FlushFileBuffers,
// LockFileEx, fingerprints from GetFileInformationByHandle.

#include <windows.h>

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/os_error.hpp"

namespace tirnel::platform {

using win32::handle_of;
using win32::last_os_error;

namespace {

// Full sharing lets others read, write, rename or delete the file while it is open here; exclusion
// comes from lock_exclusive_nowait alone.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 1970-01-01 in file-time ticks (100 ns since 1601-01-01).
constexpr std::uint64_t k_ticks_1601_to_1970 = 116444736000000000ULL;

IoResult<File> open_with(const fs::path& path, DWORD access, DWORD disposition) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    const HANDLE h = CreateFileW(win32::file_call_path(path).c_str(), access, k_share_all, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    return File(win32::value_of(h));
}

std::uint64_t ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Reads and writes go in pieces a DWORD can count.
constexpr std::size_t k_max_io = 1u << 30;

}  // namespace

// The handle already held is closed before the new one is taken, and other is left at -1 so that
// its destructor closes nothing.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) CloseHandle(handle_of(m_fd));
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0) CloseHandle(handle_of(m_fd));
}

// May return fewer bytes than buf holds, so callers loop; zero marks the end of the data, which is
// what read_file stops on.
IoResult<std::size_t> File::read(std::span<std::byte> buf) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(buf.size(), k_max_io));
    if (!ReadFile(handle_of(m_fd), buf.data(), want, &n, nullptr)) {
        // The writing end of a pipe has gone: that is the end of the data.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return std::unexpected(last_os_error());
    }
    return static_cast<std::size_t>(n);
}

// Fills the whole of buf or fails; on failure part of buf may already be overwritten. The handle
// is synchronous, so these reads also move the position that read continues from.
IoResult<void> File::read_exact_at(std::uint64_t offset, std::span<std::byte> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        OVERLAPPED at{};
        const std::uint64_t pos = offset + done;
        // The 64-bit position is split into halves: 0x120000000 gives Offset 0x20000000 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(buf.size() - done, k_max_io));
        if (!ReadFile(handle_of(m_fd), buf.data() + done, want, &n, &at)) {
            // With an explicit offset, reading at or past the end is reported as an error rather
            // than as zero bytes; both forms are brought to the same UnexpectedEof below.
            if (GetLastError() != ERROR_HANDLE_EOF) return std::unexpected(last_os_error());
            n = 0;
        }
        if (n == 0) {
            return std::unexpected(
                IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        }
        done += n;
    }
    return {};
}

IoResult<void> File::write_all(std::span<const std::byte> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(data.size() - done, k_max_io));
        if (!WriteFile(handle_of(m_fd), data.data() + done, want, &n, nullptr)) {
            return std::unexpected(last_os_error());
        }
        // A successful write of nothing would leave done unchanged and repeat the loop forever.
        if (n == 0) {
            return std::unexpected(
                IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        done += n;
    }
    return {};
}

IoResult<void> File::flush_to_disk() {
    if (!FlushFileBuffers(handle_of(m_fd))) return std::unexpected(last_os_error());
    return {};
}

void File::start_flush() {
    // FlushFileBuffers has no asynchronous start: the flush does it all.
}

// Describes what the handle refers to, so for a handle opened through a link this is the link's
// target.
IoResult<EntryInfo> File::info() {
    BY_HANDLE_FILE_INFORMATION bhi;
    if (!GetFileInformationByHandle(handle_of(m_fd), &bhi)) return std::unexpected(last_os_error());
    EntryInfo out;
    out.type =
        (bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Directory : EntryType::File;
    out.size = (static_cast<std::uint64_t>(bhi.nFileSizeHigh) << 32) | bhi.nFileSizeLow;
    return out;
}

IoResult<void> File::close() {
    const int value = m_fd;
    // Cleared before the close, so the destructor cannot close the same value again even when
    // CloseHandle fails. Closing an already closed File succeeds.
    m_fd = -1;
    if (value >= 0 && !CloseHandle(handle_of(value))) return std::unexpected(last_os_error());
    return {};
}

IoResult<File> open_read(const fs::path& path) {
    return open_with(path, GENERIC_READ, OPEN_EXISTING);
}
// Creates the file or empties an existing one; open_write_existing below keeps the contents and
// fails when the file is absent.
IoResult<File> open_write(const fs::path& path) {
    return open_with(path, GENERIC_WRITE, CREATE_ALWAYS);
}
IoResult<File> open_create_new(const fs::path& path) {
    return open_with(path, GENERIC_WRITE, CREATE_NEW);
}
// Opens or creates without emptying, so several processes can open the same file and then compete
// for the lock.
IoResult<File> open_lock_file(const fs::path& path) {
    return open_with(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
}

IoResult<File> open_write_existing(const fs::path& path) {
    return open_with(path, GENERIC_WRITE, OPEN_EXISTING);
}

// Locks from offset 0 over the largest range, so the file's size does not matter. A lock held
// through another handle gives an error at once instead of waiting. The lock ends with the handle,
// so file must stay open as long as it is needed.
IoResult<void> lock_exclusive_nowait(File& file) {
    OVERLAPPED from_start{};
    if (!LockFileEx(handle_of(file.native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, MAXDWORD, MAXDWORD, &from_start)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

IoResult<bool> claim_nowait(File& file) {
    // One byte far past any data: a byte-range lock refuses reads and writes
    // of its range to other handles, and the claimed file's bytes stay free.
    OVERLAPPED past_data{};
    past_data.OffsetHigh = 0x80000000;
    if (LockFileEx(handle_of(file.native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   1, 0, &past_data)) {
        return true;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION) return false;
    return std::unexpected(last_os_error());
}

bool is_lock_busy(const IoError& error) {
    return error.has_code() && error.code() == ERROR_LOCK_VIOLATION;
}

IoResult<Fingerprint> file_fingerprint(File& file) {
    const HANDLE h = handle_of(file.native());
    BY_HANDLE_FILE_INFORMATION bhi;
    if (!GetFileInformationByHandle(h, &bhi)) return std::unexpected(last_os_error());
    bool surrogate = false;
    if (bhi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
            return std::unexpected(last_os_error());
        }
        // Only tags that stand for another name, such as symbolic links and mount points, are
        // refused; a file with some other reparse tag still gets a fingerprint.
        surrogate = IsReparseTagNameSurrogate(tag.ReparseTag);
    }
    if ((bhi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || surrogate) {
        return std::unexpected(IoError::custom(IoErrorKind::Other, "not a regular file"));
    }
    const std::uint64_t written = ticks(bhi.ftLastWriteTime);
    // Keeps the unsigned subtraction below from wrapping round to a huge time.
    if (written < k_ticks_1601_to_1970) {
        return std::unexpected(
            IoError::custom(IoErrorKind::InvalidData, "last-write time before 1970"));
    }
    Fingerprint fp;
    fp.size = (static_cast<std::uint64_t>(bhi.nFileSizeHigh) << 32) | bhi.nFileSizeLow;
    // Ticks become nanoseconds since 1970: one second past the epoch is 10,000,000 ticks, stored
    // as 1,000,000,000. The 128-bit type is needed because a large tick count times 100 can exceed
    // 64 bits.
    fp.modified = static_cast<unsigned __int128>(written - k_ticks_1601_to_1970) * 100;
    fp.volume = bhi.dwVolumeSerialNumber;
    fp.file_index = (static_cast<std::uint64_t>(bhi.nFileIndexHigh) << 32) | bhi.nFileIndexLow;
    // This is the creation time, in raw ticks since 1601, so it cannot be compared with modified,
    // which has another unit and origin.
    fp.changed = ticks(bhi.ftCreationTime);
    return fp;
}

}  // namespace tirnel::platform
