// POSIX files: open modes, reads and writes, fsync, flock, fingerprints.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/nul_text.hpp"
#include "platform/platform.hpp"
#include "platform/posix/os_error.hpp"

namespace tirnel::platform {

using posix::last_os_error;

namespace {

IoResult<File> open_with(const fs::path& path, int flags) {
    if (auto refused = refuse_nul_paths(path); !refused) return std::unexpected(refused.error());
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_os_error());
    return File(fd);
}

EntryType type_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Reparse;
    return EntryType::Other;
}

// 1970-01-01 in Windows file-time ticks (100 ns since 1601-01-01).
constexpr __int128 k_ticks_1601_to_1970 = 116444736000000000LL;
// The same span in seconds: 11644473600 times 10,000,000 ticks gives the constant above.
constexpr std::int64_t k_seconds_1601_to_1970 = 11644473600LL;

// The parts of a file's metadata that a fingerprint is made of.
struct RawTimes {
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_sec = 0;
    std::uint32_t mtime_nsec = 0;
    bool has_birth = false;
    std::int64_t birth_sec = 0;
    std::uint32_t birth_nsec = 0;
};

// Works on the open descriptor rather than a path, so a rename or replacement of the file in the
// meantime cannot mix two files' metadata.
IoResult<RawTimes> raw_times(int fd) {
    RawTimes raw;
    struct statx stx;
    // With AT_EMPTY_PATH the empty path makes statx describe fd itself.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
        raw.mode = stx.stx_mode;
        raw.size = stx.stx_size;
        // Major goes in the high 32 bits and minor in the low ones: device 8:1 becomes
        // 0x800000001. The fstat branch must build the same value, or one file would get two
        // identities.
        raw.device = (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
        raw.inode = stx.stx_ino;
        raw.mtime_sec = stx.stx_mtime.tv_sec;
        raw.mtime_nsec = stx.stx_mtime.tv_nsec;
        // The kernel clears this bit when the file system keeps no birth time; birth_sec and
        // birth_nsec mean nothing then.
        raw.has_birth = (stx.stx_mask & STATX_BTIME) != 0;
        raw.birth_sec = stx.stx_btime.tv_sec;
        raw.birth_nsec = stx.stx_btime.tv_nsec;
        return raw;
    }
    // Only a missing system call leads to the fallback; other failures are real errors of this
    // file.
    if (errno != ENOSYS) return std::unexpected(last_os_error());
    // A kernel without statx: no birth time, the identity from fstat in the
    // same (major, minor) form.
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
    raw.mode = st.st_mode;
    raw.size = static_cast<std::uint64_t>(st.st_size);
    raw.device = (static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev);
    raw.inode = st.st_ino;
    raw.mtime_sec = st.st_mtim.tv_sec;
    raw.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return raw;
}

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

// Makes a single read call, so the count may be smaller than the buffer; 0 for a non-empty buffer
// means end of file.
IoResult<std::size_t> File::read(std::span<std::byte> buf) {
    const ssize_t n = ::read(m_fd, buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_os_error());
    return static_cast<std::size_t>(n);
}

// Uses pread, which leaves the descriptor's own position alone, so it can be mixed with read. A
// short read continues where it stopped: with 10 bytes wanted at offset 100 and 4 delivered, the
// next call asks for 6 at 104. On failure the front of buf may already be overwritten.
IoResult<void> File::read_exact_at(std::uint64_t offset, std::span<std::byte> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n =
            ::pread(m_fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (n == 0) {
            return std::unexpected(
                IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        }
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
            return std::unexpected(last_os_error());
        }
        // A zero count makes no progress, and without this exit the loop could spin forever.
        if (n == 0) {
            return std::unexpected(
                IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

IoResult<void> File::flush_to_disk() {
    if (::fsync(m_fd) != 0) return std::unexpected(last_os_error());
    return {};
}

// Only starts write-back; offset 0 with length 0 means the whole file. Nothing is durable until
// flush_to_disk has succeeded.
void File::start_flush() {
#ifdef SYNC_FILE_RANGE_WRITE
    // Errors (a file system without write-back, a pipe) leave the work to the
    // flush that follows.
    (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

IoResult<EntryInfo> File::info() {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return std::unexpected(last_os_error());
    return EntryInfo{type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

IoResult<void> File::close() {
    const int fd = m_fd;
    // Cleared before the close, so neither the destructor nor a second call closes a number that
    // the system may have given to another file by then.
    m_fd = -1;
    // Linux has released the descriptor even when close reports EINTR.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error());
    return {};
}

IoResult<File> open_read(const fs::path& path) {
    // O_NONBLOCK keeps a FIFO at the path from holding the open until a
    // writer comes; reads are blocking again afterwards.
    auto file = open_with(path, O_RDONLY | O_NONBLOCK);
    if (!file) return file;
    // F_SETFL changes only the status flags, and O_NONBLOCK is the one set
    // here, so clearing them all needs no F_GETFL first.
    if (::fcntl(file->native(), F_SETFL, 0) != 0) return std::unexpected(last_os_error());
    return file;
}
IoResult<File> open_write(const fs::path& path) {
    return open_with(path, O_WRONLY | O_CREAT | O_TRUNC);
}
IoResult<File> open_create_new(const fs::path& path) {
    // O_EXCL makes the existence check and the creation one step: of two racing callers one gets
    // the file and the other EEXIST.
    return open_with(path, O_WRONLY | O_CREAT | O_EXCL);
}
IoResult<File> open_lock_file(const fs::path& path) {
    // No O_TRUNC: opening the file must not wipe what a present lock holder may have written in
    // it.
    return open_with(path, O_RDWR | O_CREAT);
}
IoResult<File> open_write_existing(const fs::path& path) {
    // Neither creates nor truncates: a missing file is an error, and old bytes past the last write
    // stay.
    return open_with(path, O_WRONLY);
}

// A lock held elsewhere comes back at once as an EWOULDBLOCK error. The lock belongs to this open
// of the file, so a second open in the same process conflicts too, and it ends when the descriptor
// is closed.
IoResult<void> lock_exclusive_nowait(File& file) {
    int rc;
    do {
        rc = ::flock(file.native(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_os_error());
    return {};
}

IoResult<bool> claim_nowait(File& file) {
    // flock locks are advisory: readers and writers of the bytes are not held
    // up, so the whole-file lock is the claim here.
    auto locked = lock_exclusive_nowait(file);
    if (locked) return true;
    if (is_lock_busy(locked.error())) return false;
    return std::unexpected(std::move(locked).error());
}

bool is_lock_busy(const IoError& error) {
    return error.has_code() && (error.code() == EWOULDBLOCK || error.code() == EAGAIN);
}

IoResult<Fingerprint> file_fingerprint(File& file) {
    auto raw = raw_times(file.native());
    if (!raw) return std::unexpected(std::move(raw).error());
    if (S_ISDIR(raw->mode)) {
        return std::unexpected(IoError::custom(IoErrorKind::Other, "not a regular file"));
    }
    // Must come before the unsigned cast below, where a negative second count would wrap to a huge
    // time.
    if (raw->mtime_sec < 0) {
        return std::unexpected(
            IoError::custom(IoErrorKind::InvalidData, "last-write time before 1970"));
    }
    Fingerprint fp;
    fp.size = raw->size;
    // Windows file times are 100 ns ticks: drop what the product could not see.
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(raw->mtime_sec) * 1'000'000'000u + raw->mtime_nsec;
    // The integer division cuts to whole ticks while the unit stays nanoseconds: 250 becomes 200.
    fp.modified = ns / 100 * 100;
    fp.volume = raw->device;
    fp.file_index = raw->inode;
    // A birth before 1601 would give negative ticks, so changed keeps its default then, as it does
    // without a birth time. Otherwise it counts ticks since 1601: 1 s and 250 ns after 1970 gives
    // 10,000,000 + 2 + 116444736000000000 = 116444736010000002.
    if (raw->has_birth && raw->birth_sec >= -k_seconds_1601_to_1970) {
        const __int128 ticks = static_cast<__int128>(raw->birth_sec) * 10'000'000 +
                               raw->birth_nsec / 100 + k_ticks_1601_to_1970;
        fp.changed = static_cast<unsigned __int128>(ticks);
    }
    return fp;
}

}  // namespace tirnel::platform
