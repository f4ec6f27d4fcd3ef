#pragma once
// The proxy settings every libcurl handle of the launcher takes: the shared
// client's and the telemetry sender's. libcurl reads the usual proxy
// environment variables itself; when none is set, the desktop's own proxy
// (Windows: the per-user Internet Options) is chosen for each request's URL
// (a followed redirect is a request of its own). Through an HTTPS proxy the
// header callback sees only the endpoint's head, never the proxy's answer to
// CONNECT.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "platform/proxy.hpp"

namespace tirnel::patcher {

// Sets the proxy of a request to url, before it starts.
void apply_proxy_settings(CURL* easy, const std::string& url);

// Tests: settings that stand in for the desktop's own from now on.
void set_desktop_proxy_for_tests(std::optional<platform::ProxySettings> settings);

}  // namespace tirnel::patcher
