#pragma once
// The desktop's own proxy settings, for HTTP clients that do not read them
// themselves. Windows: WinHTTP's per-user (Internet Options) settings; POSIX:
// none, as the usual proxy environment variables are the desktop's settings.

#include <optional>
#include <string>
#include <string_view>

namespace tirnel::platform {

// The settings in the texts Windows keeps them in.
struct ProxySettings {
    // "host:port" for every scheme, or entries per scheme such as
    // "http=h:80;https=s:443" (";" or white space between entries).
    std::string proxy;
    // Hosts reached directly: "<local>;*.corp.example;10.*" (";", "," or white
    // space between entries).
    std::string bypass;
};

// The user's proxy settings when any proxy is set, else none. Read once per
// call; never fails (no settings is none).
std::optional<ProxySettings> system_proxy();

// The proxy a request to url goes through, as Windows chooses it: none for a
// host on the bypass list, else the entry for the URL's scheme, else a bare
// "host:port" entry, else none. Given in the form libcurl takes (a port is
// always named). None is direct.
std::optional<std::string> proxy_for_url(const ProxySettings& settings, std::string_view url);

}  // namespace tirnel::platform
