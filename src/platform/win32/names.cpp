// Windows: how files are told apart, by name and by identity.

#include <windows.h>

#include "platform/ntfs_names.hpp"
#include "platform/platform.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/os_error.hpp"

namespace tirnel::platform {

IoResult<FileIdentity> file_identity(File& file) {
    BY_HANDLE_FILE_INFORMATION bhi;
    if (!GetFileInformationByHandle(win32::handle_of(file.native()), &bhi)) {
        return std::unexpected(win32::last_os_error());
    }
    return FileIdentity{
        .volume = bhi.dwVolumeSerialNumber,
        .file_index = (static_cast<std::uint64_t>(bhi.nFileIndexHigh) << 32) | bhi.nFileIndexLow};
}

std::string file_name_key(std::string_view utf8_path) {
    return ntfs_name_key(utf8_path);
}

}  // namespace tirnel::platform
