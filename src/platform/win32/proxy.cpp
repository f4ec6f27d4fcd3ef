// The per-user proxy of Windows' Internet Options, read with WinHTTP.

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <string_view>
#include <vector>

#include "platform/win32/os_error.hpp"
#include "platform/win32/proxy_text.hpp"

namespace tirnel::platform {

namespace win32 {

namespace {

// Runs of separators give no empty entries, and the order is kept: "a; b" becomes "a" and "b".
// Empty text gives an empty list.
std::vector<std::string> split_entries(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next entry
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

std::optional<ProxySettings> proxy_from_winhttp(const std::string& proxy,
                                                const std::string& bypass) {
    std::string plain, http, https;
    for (const std::string& entry : split_entries(proxy)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            // The first plain entry wins; later ones are ignored, as are repeats of a scheme
            // below.
            if (plain.empty()) plain = entry;
            continue;
        }
        const std::string_view scheme(entry.data(), eq);
        const std::string value = entry.substr(eq + 1);
        // An entry such as "https=" names no proxy and must not hide a usable plain or HTTP one.
        if (value.empty()) continue;
        if (scheme == "https" && https.empty()) https = value;
        if (scheme == "http" && http.empty()) http = value;
    }
    ProxySettings out;
    out.proxy = !https.empty() ? https : !plain.empty() ? plain : http;
    // A bypass list without a proxy counts as no settings at all.
    if (out.proxy.empty()) return std::nullopt;
    for (std::string entry : split_entries(bypass)) {
        if (entry == "<local>") continue;
        if (entry.starts_with("*.")) entry.erase(0, 1);
        // Testing the output, not the position, avoids a leading comma when "<local>" comes first.
        if (!out.no_proxy.empty()) out.no_proxy.push_back(',');
        out.no_proxy += entry;
    }
    return out;
}

}  // namespace win32

std::optional<ProxySettings> system_proxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    // WinHTTP leaves freeing these strings to the caller, so each is copied before its release. A
    // null field, meaning unset, becomes empty text.
    const auto take = [](LPWSTR text) {
        std::string out = text != nullptr ? win32::narrow(text) : std::string();
        if (text != nullptr) GlobalFree(text);
        return out;
    };
    const std::string proxy = take(config.lpszProxy);
    const std::string bypass = take(config.lpszProxyBypass);
    // The script address is not used; this call only frees its string.
    take(config.lpszAutoConfigUrl);
    return win32::proxy_from_winhttp(proxy, bypass);
}

}  // namespace tirnel::platform
