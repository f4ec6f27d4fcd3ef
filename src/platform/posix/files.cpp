// POSIX files: open modes, reads and writes, fsync, flock, fingerprints.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace tirnel::platform {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

IoResult<File> open_with(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return File(fd);
}

EntryType type_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Reparse;
    return EntryType::Other;
}

// Nanoseconds to Windows ticks and back keeps modified a multiple of 100,
// as file times are on the product target.
constexpr unsigned __int128 k_ticks_1601_to_1970 = 116444736000000000ull;

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

IoResult<std::size_t> File::read(std::span<std::byte> buf) {
    const ssize_t n = ::read(m_fd, buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_error());
    return static_cast<std::size_t>(n);
}

IoResult<void> File::read_exact_at(std::uint64_t offset, std::span<std::byte> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pread(m_fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return std::unexpected(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

IoResult<void> File::write_all(std::span<const std::byte> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return std::unexpected(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

IoResult<void> File::flush_to_disk() {
    if (::fsync(m_fd) != 0) return std::unexpected(last_error());
    return {};
}

IoResult<EntryInfo> File::info() {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return std::unexpected(last_error());
    return EntryInfo{type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

IoResult<void> File::close() {
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
    return {};
}

IoResult<File> open_read(const fs::path& path) { return open_with(path, O_RDONLY); }
IoResult<File> open_write(const fs::path& path) { return open_with(path, O_WRONLY | O_CREAT | O_TRUNC); }
IoResult<File> open_create_new(const fs::path& path) { return open_with(path, O_WRONLY | O_CREAT | O_EXCL); }
IoResult<File> open_lock_file(const fs::path& path) { return open_with(path, O_RDWR | O_CREAT); }

IoResult<void> lock_exclusive_nowait(File& file) {
    int rc;
    do {
        rc = ::flock(file.native(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    return {};
}

IoResult<Fingerprint> file_fingerprint(File& file) {
    struct statx stx;
    if (::statx(file.native(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        return std::unexpected(last_error());
    }
    if (S_ISDIR(stx.stx_mode)) return std::unexpected(IoError::custom(IoErrorKind::Other, "not a regular file"));
    if (stx.stx_mtime.tv_sec < 0) {
        return std::unexpected(IoError::custom(IoErrorKind::InvalidData, "last-write time before 1970"));
    }
    Fingerprint fp;
    fp.size = stx.stx_size;
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(stx.stx_mtime.tv_sec) * 1000000000u + stx.stx_mtime.tv_nsec;
    fp.modified = ns / 100 * 100;
    fp.volume = (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    fp.file_index = stx.stx_ino;
    if ((stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec >= -11644473600LL) {
        const __int128 ticks = static_cast<__int128>(stx.stx_btime.tv_sec) * 10000000 + stx.stx_btime.tv_nsec / 100 +
                               static_cast<__int128>(k_ticks_1601_to_1970);
        fp.changed = static_cast<unsigned __int128>(ticks);
    }
    return fp;
}

}  // namespace tirnel::platform
