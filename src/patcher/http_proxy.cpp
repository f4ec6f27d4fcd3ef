#include "patcher/http_proxy.hpp"

#include <cstdlib>
#include <mutex>

namespace tirnel::patcher {

namespace {

std::mutex g_mutex;
bool g_read = false;
std::optional<platform::ProxySettings> g_desktop;

// The desktop's settings, read once per process.
std::optional<platform::ProxySettings> desktop_proxy() {
    std::lock_guard lock(g_mutex);
    if (!g_read) {
        g_desktop = platform::system_proxy();
        g_read = true;
    }
    return g_desktop;
}

}  // namespace

void set_desktop_proxy_for_tests(std::optional<platform::ProxySettings> settings) {
    std::lock_guard lock(g_mutex);
    g_desktop = std::move(settings);
    g_read = true;
}

void apply_proxy_settings(CURL* easy, const std::string& url) {
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const std::optional<platform::ProxySettings> desktop = desktop_proxy();
    if (!desktop) return;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return;
    }
    // An empty proxy is a direct request. libcurl copies the text.
    const std::optional<std::string> proxy = platform::proxy_for_url(*desktop, url);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
}

}  // namespace tirnel::patcher
