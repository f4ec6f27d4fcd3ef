#pragma once
// Builds releases for tests: files cut into chunks (fixed-size cuts, or
// explicit chunk lengths), written in the patch server layout under a folder
// that a test server then serves (releases/{v}/manifest.json, files/xx/yy/h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "patcher/manifest.hpp"

namespace tirnel::test {

struct SourceFile {
    std::string path;                      // manifest path
    std::string content;                   // bytes
    std::vector<std::uint64_t> cuts = {};  // chunk lengths; empty: cut every chunk_size bytes
};

class ReleaseBuilder {
  public:
    // Served layout lives under root.
    explicit ReleaseBuilder(std::filesystem::path root, std::uint64_t chunk_size = 4096)
        : m_root(std::move(root)), m_chunk_size(chunk_size) {}

    // The manifest of version (executable "Kestrun.exe" unless given), its
    // chunk objects and manifest written below root. Returns the manifest.
    patcher::Manifest publish(const std::string& version, const std::vector<SourceFile>& files,
                              const std::string& executable = "Kestrun.exe");
    // The manifest only, without writing anything.
    patcher::Manifest make_manifest(const std::string& version,
                                    const std::vector<SourceFile>& files,
                                    const std::string& executable = "Kestrun.exe") const;
    // Writes a manifest as given (for hostile releases) at releases/{version}/manifest.json.
    void write_manifest_text(const std::string& version, const std::string& text);
    void write_chunks(const std::vector<SourceFile>& files);

    const std::filesystem::path& root() const { return m_root; }

  private:
    std::vector<std::string> cut(const SourceFile& file) const;

    std::filesystem::path m_root;
    std::uint64_t m_chunk_size;
};

// Deterministic pseudo-random bytes (seeded) for file content.
std::string random_bytes(std::size_t size, std::uint64_t seed);
// Writes a file (creating parents) / reads it whole.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace tirnel::test
