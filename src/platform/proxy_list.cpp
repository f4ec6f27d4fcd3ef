// The Windows proxy texts read per URL, as Windows reads them. Portable, so
// the rules are tested on every build.

#include <string>
#include <string_view>
#include <vector>

#include "platform/proxy.hpp"

namespace tirnel::platform {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "host", "host:port", "[v6]" or "[v6]:port" (a bare v6 address has no port).
struct HostPort {
    std::string_view host;
    std::string_view port;
};

HostPort split_host_port(std::string_view text) {
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return {text.substr(1), {}};
        std::string_view rest = text.substr(close + 1);
        return {text.substr(1, close - 1),
                rest.starts_with(':') ? rest.substr(1) : rest.substr(0, 0)};
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        return {text, {}};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// "scheme://rest" split; no scheme when there is no "://".
std::pair<std::string_view, std::string_view> split_scheme(std::string_view text) {
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) return {{}, text};
    return {text.substr(0, mark), text.substr(mark + 3)};
}

struct Target {
    std::string scheme;  // lower case
    std::string host;    // lower case, an IPv6 address without its brackets
    std::string port;    // the scheme's own when the URL names none
};

Target target_of(std::string_view url) {
    const auto [scheme, rest] = split_scheme(url);
    std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    const HostPort hp = split_host_port(authority);
    Target t{lower(scheme), lower(hp.host), std::string(hp.port)};
    if (t.port.empty()) t.port = t.scheme == "https" ? "443" : t.scheme == "http" ? "80" : "";
    return t;
}

// A whole-text match where "*" stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// One bypass entry: "<local>", or "[scheme://]host[:port]" where the host
// may hold "*" wildcards.
bool bypassed_by(std::string_view entry_text, const Target& target) {
    const std::string entry = lower(entry_text);
    if (entry == "<local>") {
        return !target.host.empty() && target.host.find_first_of(".:") == std::string::npos;
    }
    const auto [scheme, rest] = split_scheme(entry);
    if (!scheme.empty() && scheme != target.scheme) return false;
    const HostPort hp = split_host_port(rest);
    if (!hp.port.empty() && hp.port != target.port) return false;
    return wildcard_match(hp.host, target.host);
}

// A proxy entry's value with the port Windows assumes when none is named.
std::string with_port(std::string_view value) {
    const auto [scheme, rest] = split_scheme(value);
    std::string out(value);
    if (rest.ends_with(':')) out.pop_back();
    if (split_host_port(rest).port.empty()) out += ":80";
    return out;
}

}  // namespace

std::optional<std::string> proxy_for_url(const ProxySettings& settings, std::string_view url) {
    const Target target = target_of(url);
    std::string_view own, bare;
    for (const std::string_view entry : split(settings.proxy, "; \t\r\n")) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (bare.empty()) bare = entry;
        } else if (own.empty() && eq + 1 < entry.size() &&
                   lower(entry.substr(0, eq)) == target.scheme) {
            own = entry.substr(eq + 1);
        }
    }
    const std::string_view chosen = !own.empty() ? own : bare;
    if (chosen.empty()) return std::nullopt;
    for (const std::string_view entry : split(settings.bypass, "; ,\t\r\n")) {
        if (bypassed_by(entry, target)) return std::nullopt;
    }
    return with_port(chosen);
}

}  // namespace tirnel::platform
