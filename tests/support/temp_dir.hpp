#pragma once
// A fresh folder under the system's temp folder, removed with its contents.

#include <filesystem>
#include <string>

namespace tirnel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace tirnel::test
