/*
 * Formats a file as an exFAT volume and mounts it at a folder, first with the kernel's driver and
 * then, if that fails, with exfat-fuse over a loop device. The returned object owns the mount, and
 * its destructor undoes it. Its loop device name is empty after a kernel mount, which tells the
 * destructor whether there is a device to detach. The failures checked here give null and leave
 * the reason in why.
 */
#include "support/exfat_mount.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "support/process.hpp"

namespace tirnel::test {

namespace fs = std::filesystem;

namespace {

// The tool's full path in the system folders, empty when it is not installed.
std::string tool(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Text without a newline is kept whole, as find then gives npos; an empty first line becomes "no
// message".
std::string first_line(std::string text) {
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "no message" : text;
}

}  // namespace

std::unique_ptr<ExfatMount> ExfatMount::mount(const fs::path& image, const fs::path& dir,
                                              std::string& why) {
    if (::geteuid() != 0) {
        why = "mounting an exFAT image needs root";
        return nullptr;
    }
    const std::string mkfs = tool("mkfs.exfat"), mount = tool("mount"), losetup = tool("losetup"),
                      fuse = tool("mount.exfat-fuse");
    if (mkfs.empty() || mount.empty()) {
        why = "mkfs.exfat (Debian package exfatprogs) or mount is not installed";
        return nullptr;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    { std::ofstream(image, std::ios::binary).close(); }
    // The image was just emptied, so it grows to 256 << 20 = 268435456 bytes of zeros. This also
    // fails when the file could not be created.
    fs::resize_file(image, std::uintmax_t{256} << 20, ec);
    if (ec) {
        why = "cannot make the image: " + ec.message();
        return nullptr;
    }
    const auto made = run_process({mkfs, image.string()});
    if (made.status != 0) {
        why = "mkfs.exfat failed: " + first_line(made.err);
        return nullptr;
    }
    const auto kernel =
        run_process({mount, "-t", "exfat", "-o", "loop", image.string(), dir.string()});
    // With "-o loop" mount sets up the loop device itself and unmounting frees it, so no name is
    // kept.
    if (kernel.status == 0) return std::unique_ptr<ExfatMount>(new ExfatMount(dir, ""));
    why = "the kernel's exfat: " + first_line(kernel.err);
    if (fuse.empty() || losetup.empty() || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        why += "; exfat-fuse (Debian package exfat-fuse), losetup or /dev/fuse is missing";
        return nullptr;
    }
    // exfat-fuse wants a block device.
    const auto loop = run_process({losetup, "-f", "--show", image.string()});
    if (loop.status != 0) {
        why += "; no loop device: " + first_line(loop.err);
        return nullptr;
    }
    // losetup ends the name with a newline, which must not reach the later commands.
    const std::string device = loop.out.substr(0, loop.out.find('\n'));
    const auto fused = run_process({fuse, device, dir.string()});
    if (fused.status != 0) {
        // No object will exist to detach the device, so it is done here.
        run_process({losetup, "-d", device});
        why += "; exfat-fuse: " + first_line(fused.err);
        return nullptr;
    }
    // why still holds the kernel's failure.
    why.clear();
    return std::unique_ptr<ExfatMount>(new ExfatMount(dir, device));
}

ExfatMount::~ExfatMount() {
    // A plain unmount ends exfat-fuse's process, which holds the loop device;
    // one that is busy is detached, and the device then goes when it is freed.
    if (::umount(m_dir.c_str()) != 0) ::umount2(m_dir.c_str(), MNT_DETACH);
    if (!m_loop.empty()) run_process({tool("losetup"), "-d", m_loop});
}

}  // namespace tirnel::test
