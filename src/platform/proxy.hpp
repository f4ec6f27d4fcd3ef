#pragma once
// The desktop's own proxy settings, for HTTP clients that do not read them
// themselves. Windows: WinHTTP's per-user (Internet Options) settings; POSIX:
// none, as the usual proxy environment variables are the desktop's settings.

#include <optional>
#include <string>

namespace tirnel::platform {

struct ProxySettings {
    std::string proxy;     // host:port, possibly with a scheme
    std::string no_proxy;  // comma-separated host names and domains; may be empty
};

// The proxy for HTTPS requests when the user has one set, else none. Read
// once per call; never fails (no settings is none).
std::optional<ProxySettings> system_proxy();

}  // namespace tirnel::platform
