#pragma once
// An exFAT volume in an image file, mounted by a test at a folder of its own:
// a file system that, as Windows does, takes names that differ in letter case
// (in any script) for one. Unmounted and its loop device released when the
// object goes.

#include <filesystem>
#include <memory>
#include <string>

namespace tirnel::test {

class ExfatMount {
  public:
    // Makes a sparse image of 256 MiB (room for the update reserve) at image, and mounts it at dir
    // (created when missing) with the kernel's exfat, else with exfat-fuse. None, with the reason
    // in why, where that is impossible (not root, no mkfs.exfat, neither driver, no loop device or
    // /dev/fuse in this container).
    static std::unique_ptr<ExfatMount> mount(const std::filesystem::path& image,
                                             const std::filesystem::path& dir, std::string& why);
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    const std::filesystem::path& path() const { return m_dir; }

  private:
    ExfatMount(std::filesystem::path dir, std::string loop)
        : m_dir(std::move(dir)), m_loop(std::move(loop)) {}
    std::filesystem::path m_dir;
    std::string m_loop;  // the loop device set up for exfat-fuse; empty for the kernel's
};

}  // namespace tirnel::test
