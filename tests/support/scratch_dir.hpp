#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the object goes. Also small file helpers.

#include <filesystem>
#include <string>
#include <string_view>

namespace tirnel::test {

class ScratchDir {
  public:
    // Throws std::runtime_error when the folder cannot be made. The folder is
    // searchable by every user (mode 0755), so that a child that dropped its
    // privileges (unprivileged.hpp) can reach what a test puts inside.
    // base: the folder to make it in; empty means the system's temporary folder.
    explicit ScratchDir(std::string_view stem = "tirnel-test", std::filesystem::path base = {});
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

  private:
    std::filesystem::path m_path;
};

// Writes text to path, creating missing parent folders; throws on failure.
void write_text(const std::filesystem::path& path, std::string_view text);
// The whole content of path; throws on failure.
std::string read_text(const std::filesystem::path& path);
// Makes a FIFO (named pipe) at path; throws on failure.
void make_fifo(const std::filesystem::path& path);

}  // namespace tirnel::test
