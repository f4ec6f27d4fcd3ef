/*
 * Makes a uniquely named folder under the system's temporary folder and removes it with its
 * content on destruction, ignoring removal errors.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tirnel::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tirnel-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace tirnel::test
