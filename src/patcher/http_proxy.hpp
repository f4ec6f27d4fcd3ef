#pragma once
// The proxy settings every libcurl handle of the launcher takes: the shared
// client's and the telemetry sender's. libcurl reads the usual proxy
// environment variables itself; when none is set, the desktop's own proxy
// (Windows: the per-user Internet Options) is used. Through an HTTPS proxy
// the header callback sees only the endpoint's head, never the proxy's
// answer to CONNECT.

#include <curl/curl.h>

namespace tirnel::patcher {

void apply_proxy_settings(CURL* easy);

}  // namespace tirnel::patcher
