/*
 * Gives a test a volume of a chosen size that it can fill and resize. mount() hands out an object
 * only once the tmpfs is mounted, so the destructor has a mount to detach; fill_volume() works on
 * the folder of any volume and leaves its file for the caller to remove.
 */
#include "tmpfs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tirnel::test {

namespace fs = std::filesystem;

std::unique_ptr<TmpfsMount> TmpfsMount::mount(const fs::path& dir, std::uint64_t size,
                                              std::string& why) {
    if (::geteuid() != 0) {
        why = "mounting a tmpfs needs root";
        return nullptr;
    }
    std::error_code ec;
    // An error here is not reported on its own: without the folder the mount below fails and
    // supplies the reason.
    fs::create_directories(dir, ec);
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<TmpfsMount>(new TmpfsMount(dir));
}

TmpfsMount::~TmpfsMount() {
    // Detaching also works while something inside is still open.
    ::umount2(m_dir.c_str(), MNT_DETACH);
}

void TmpfsMount::resize(std::uint64_t size) {
    const std::string options = "size=" + std::to_string(size);
    // A remount keeps the files but sets the flags anew, so nosuid and nodev are repeated. The
    // kernel refuses a size below what is in use, which ends in the throw.
    if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        throw std::runtime_error(std::string("tmpfs resize failed: ") + std::strerror(errno));
    }
}

std::uint64_t TmpfsMount::free_bytes() const {
    struct statvfs s {};
    if (::statvfs(m_dir.c_str(), &s) != 0) throw std::runtime_error("statvfs failed");
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

std::uint64_t TmpfsMount::used_bytes() const {
    struct statvfs s {};
    if (::statvfs(m_dir.c_str(), &s) != 0) throw std::runtime_error("statvfs failed");
    // Uses f_bfree, not f_bavail, so blocks reserved for root do not count as used. Ten such
    // blocks of 4096 bytes give 40'960.
    return static_cast<std::uint64_t>(s.f_blocks - s.f_bfree) * s.f_frsize;
}

fs::path fill_volume(const fs::path& dir) {
    const fs::path path = dir / "filler.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create the filler");
    std::vector<char> block(1 << 16, 'f');
    // Large writes first, then single bytes, until the volume refuses.
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), size);
            // A short write and the -1 of a full volume both end this size. The cast keeps the
            // comparison signed: unsigned, -1 would be a huge number and the loop would not end.
            if (n < static_cast<ssize_t>(size)) break;
        }
    }
    ::close(fd);
    return path;
}

}  // namespace tirnel::test
