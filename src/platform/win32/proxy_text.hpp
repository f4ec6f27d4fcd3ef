#pragma once
// WinHTTP's proxy texts in the forms libcurl takes.

#include <optional>
#include <string>

#include "platform/proxy.hpp"

namespace tirnel::platform::win32 {

// proxy: "host:port", or per scheme "http=host:port;https=host:port" (";" or
// white space between entries); the HTTPS entry wins, then a plain one, then
// the HTTP one. bypass: ";"- or space-separated; "<local>" (names without a
// dot) has no libcurl form and is left out, "*.example.com" becomes
// ".example.com". None when no usable proxy is named.
std::optional<ProxySettings> proxy_from_winhttp(const std::string& proxy,
                                                const std::string& bypass);

}  // namespace tirnel::platform::win32
