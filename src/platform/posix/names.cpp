// POSIX: how files are told apart, by name and by identity.

#include <sys/stat.h>

#include "platform/platform.hpp"
#include "platform/posix/os_error.hpp"

namespace tirnel::platform {

IoResult<FileIdentity> file_identity(File& file) {
    struct stat st;
    if (::fstat(file.native(), &st) != 0) return std::unexpected(posix::last_os_error());
    return FileIdentity{.volume = static_cast<std::uint64_t>(st.st_dev),
                        .file_index = static_cast<std::uint64_t>(st.st_ino)};
}

// The usual file systems here compare names byte for byte.
std::string file_name_key(std::string_view utf8_path) {
    return std::string(utf8_path);
}

}  // namespace tirnel::platform
