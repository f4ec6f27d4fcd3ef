#pragma once
// A small tmpfs mounted by a test at a folder of its own, so that the install
// folder can run out of space. Unmounted when the object goes, whatever the
// test did.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tirnel::test {

class TmpfsMount {
  public:
    // Mounts a tmpfs of size bytes at dir (created when missing). None, with
    // the reason in why, where mounting is impossible (not root, no
    // permission in this container).
    static std::unique_ptr<TmpfsMount> mount(const std::filesystem::path& dir, std::uint64_t size,
                                             std::string& why);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    const std::filesystem::path& path() const { return m_dir; }
    // New size in bytes (rounded up to whole pages by the kernel); throws on failure.
    void resize(std::uint64_t size);
    // Free bytes for an ordinary writer, and bytes in use.
    std::uint64_t free_bytes() const;
    std::uint64_t used_bytes() const;

  private:
    explicit TmpfsMount(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    std::filesystem::path m_dir;
};

// Fills the volume holding dir with one file until nothing more fits; returns its path.
std::filesystem::path fill_volume(const std::filesystem::path& dir);

}  // namespace tirnel::test
