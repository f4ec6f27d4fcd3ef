/*
 * Creates a uniquely named folder for a test and deletes it again, even when the test took
 * permissions away inside it. The constructor picks the name by platform and throws on failure,
 * while the destructor ignores errors. The helpers for text files and FIFOs stand apart from the
 * class and throw.
 */
#include "support/scratch_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <random>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tirnel::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view stem, fs::path base) {
    if (base.empty()) base = fs::temp_directory_path();
#ifdef _WIN32
    // No mkdtemp: a random name, created only when it is not there yet.
    std::random_device random;
    for (int attempt = 0; m_path.empty(); ++attempt) {
        if (attempt == 100) throw std::runtime_error("ScratchDir: no free name");
        const fs::path candidate = base / (std::string(stem) + "-" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so a taken name leads
        // to another attempt, up to 100 in all.
        if (fs::create_directory(candidate)) m_path = candidate;
    }
#else
    std::string pattern = (base / (std::string(stem) + "-XXXXXX")).string();
    // mkdtemp replaces the X in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("ScratchDir: mkdtemp failed");
    m_path = pattern;
    // mkdtemp creates the folder with mode 0700, so access for others has to be added afterwards.
    fs::permissions(m_path, fs::perms(0755));
#endif
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests take permissions away; give them back so that removal sees everything.
    for (auto it = fs::recursive_directory_iterator(
             m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links; without the second test a link would change the permissions
        // of a folder outside.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            // The iterator opens a folder only on the next increment, so the rights are back
            // before it descends.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(m_path, ec);
}

void write_text(const fs::path& path, std::string_view text) {
    // A bare name such as "a.txt" has no parent, and there is nothing to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only then.
    out.close();
    if (!out) throw std::runtime_error("write_text failed: " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("read_text failed: " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void make_fifo(const fs::path& path) {
#ifdef _WIN32
    throw std::runtime_error("no FIFOs on Windows: " + path.string());
#else
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed: " + path.string());
#endif
}

}  // namespace tirnel::test
