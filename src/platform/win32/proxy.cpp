// The per-user proxy of Windows' Internet Options, read with WinHTTP.

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include "platform/proxy.hpp"
#include "platform/win32/os_error.hpp"

namespace tirnel::platform {

std::optional<ProxySettings> system_proxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    const auto take = [](LPWSTR text) {
        std::string out = text != nullptr ? win32::narrow(text) : std::string();
        if (text != nullptr) GlobalFree(text);
        return out;
    };
    ProxySettings settings{take(config.lpszProxy), take(config.lpszProxyBypass)};
    take(config.lpszAutoConfigUrl);
    if (settings.proxy.empty()) return std::nullopt;
    return settings;
}

}  // namespace tirnel::platform
