// Windows per-user folders: the known folders, and the default install folder
// at the root of the system drive.

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <shlobj.h>

#include "platform/platform.hpp"
#include "platform/win32/os_error.hpp"

namespace tirnel::platform {

namespace {

// SHGetKnownFolderPath with no flags and no user token: the calling user's folder.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &text);
    std::optional<fs::path> out;
    if (SUCCEEDED(hr) && text != nullptr) out = fs::path(text);
    CoTaskMemFree(text);
    return out;
}

}  // namespace

std::optional<fs::path> roaming_app_data() {
    return known_folder(FOLDERID_RoamingAppData);
}
std::optional<fs::path> local_app_data() {
    return known_folder(FOLDERID_LocalAppData);
}

fs::path default_install_dir() {
    return fs::path(L"C:\\TirnelV2");
}

std::optional<std::string> environment_text(const char* name) {
    const std::wstring wide_name = win32::widen(name);
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr) return std::nullopt;
    return win32::narrow_replacing(value);
}

}  // namespace tirnel::platform
