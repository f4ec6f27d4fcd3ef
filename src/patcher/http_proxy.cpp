/*
 * Gives a libcurl handle the desktop's proxy unless the environment names one.
 */
#include "patcher/http_proxy.hpp"

#include <cstdlib>
#include <optional>

#include "platform/proxy.hpp"

namespace tirnel::patcher {

void apply_proxy_settings(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Read once per process, so later changes to the desktop setting go unseen.
    static const std::optional<platform::ProxySettings> proxy = platform::system_proxy();
    if (!proxy) return;
    // Upper-case HTTP_PROXY is left out because libcurl ignores it.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->proxy.c_str());
    if (!proxy->no_proxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
}

}  // namespace tirnel::patcher
