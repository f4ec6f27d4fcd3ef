/*
 * Turns in-memory files into a release on disk: contents are cut into chunks, the chunks are
 * stored under their SHA-256, and a manifest lists them. The manifest and the chunk writer both go
 * through cut, so with the same files the hashes listed match the objects written. publish runs
 * both and writes the manifest text last. The separate steps let a test write a manifest that
 * differs from its chunks.
 */
#include "support/release_builder.hpp"

#include <fstream>
#include <random>
#include <stdexcept>

#include "patcher/hashing.hpp"

namespace tirnel::test {

namespace fs = std::filesystem;

// Explicit lengths must add up to the content size. Otherwise pieces are m_chunk_size long with a
// shorter last one: 5000 bytes at 4096 give 4096 and 904. Empty content without cuts gives no
// pieces.
std::vector<std::string> ReleaseBuilder::cut(const SourceFile& file) const {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    if (!file.cuts.empty()) {
        for (auto len : file.cuts) {
            pieces.push_back(file.content.substr(at, len));
            at += len;
        }
        // substr shortens a piece that runs past the end, so only the sum shows the mistake: 10
        // bytes cut as 8 and 4 give pieces of 8 and 2, but at ends at 12.
        if (at != file.content.size()) throw std::runtime_error("cuts do not add up for " + file.path);
        return pieces;
    }
    while (at < file.content.size()) {
        pieces.push_back(file.content.substr(at, m_chunk_size));
        at += m_chunk_size;
    }
    return pieces;
}

patcher::Manifest ReleaseBuilder::make_manifest(const std::string& version, const std::vector<SourceFile>& files,
                                                const std::string& executable) const {
    patcher::Manifest m;
    m.version = version;
    // A constant, so that the same input gives an equal manifest on each run.
    m.created_at = "1700000000";
    m.executable = executable;
    for (const auto& f : files) {
        patcher::FileEntry e;
        e.path = f.path;
        e.sha256 = patcher::sha256_hex(f.content);
        e.size = f.content.size();
        for (const auto& piece : cut(f)) e.chunks.push_back({patcher::sha256_hex(piece), piece.size()});
        // Counts whole files, so a chunk shared by two files is counted in both.
        m.total_size += e.size;
        m.files.push_back(std::move(e));
    }
    m.file_count = m.files.size();
    return m;
}

void ReleaseBuilder::write_chunks(const std::vector<SourceFile>& files) {
    for (const auto& f : files) {
        for (const auto& piece : cut(f)) {
            // Equal pieces have the same hash and so the same path; a repeat just rewrites the
            // same bytes.
            write_file(m_root / patcher::chunk_object_path(patcher::sha256_hex(piece)), piece);
        }
    }
}

patcher::Manifest ReleaseBuilder::publish(const std::string& version, const std::vector<SourceFile>& files,
                                          const std::string& executable) {
    auto m = make_manifest(version, files, executable);
    write_chunks(files);
    write_manifest_text(version, patcher::write_manifest(m, patcher::JsonStyle::Pretty));
    return m;
}

void ReleaseBuilder::write_manifest_text(const std::string& version, const std::string& text) {
    write_file(m_root / "releases" / version / "manifest.json", text);
}

// Each draw fills eight bytes, low byte first, so the result does not depend on the machine's byte
// order. For a size of 10 the second draw supplies only two bytes. The same seed with a larger
// size starts with the same bytes, so contents that must differ need different seeds.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = rng();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
    }
    return out;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    // One read of the whole size: byte-wise iteration is slow in sanitizer builds.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The stream was opened at its end, so tellg gives the size.
    std::string out(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A short read sets the fail state, so a file that shrank in between throws instead of
    // returning padded zeros.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return out;
}

}  // namespace tirnel::test
