/*
 * Splits a URL by cutting pieces off a shrinking view: the scheme, then fragment and query from
 * the back, then the authority, with the path as what remains. The order matters, because each cut
 * relies on the delimiters of the earlier ones being gone. parse_url stores a port only when it
 * differs from the scheme's default; effective_port puts the default back, and origin_of depends
 * on its absence to give equal origins equal text.
 */
#include "shell/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tirnel::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Also tells parse_url which schemes need a host: those that have a default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    ParsedUrl url;
    const auto colon = text.find(':');
    // A relative "/news" has no colon and fails here. "example.com:80" passes with "example.com"
    // as its scheme, since dots are allowed.
    if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
        return std::nullopt;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        url.has_authority = true;
        rest.remove_prefix(2);
        const auto end = std::min(rest.find_first_of("/\\"), rest.size());
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);
        // The last "@" divides, so earlier ones belong to the user part. Inside that part the
        // first colon divides: "u:p:q" gives user "u" and password "p:q".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            if (const auto c = info.find(':'); c != std::string_view::npos) {
                url.user = std::string(info.substr(0, c));
                url.password = std::string(info.substr(c + 1));
            } else {
                url.user = std::string(info);
            }
        }
        std::string_view host = authority;
        std::string_view port;
        const auto bracket = authority.rfind(']');
        const auto port_colon = authority.rfind(':');
        // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" the last colon follows
        // the bracket and starts the port; in "[::1]" it does not, and the whole text is the host.
        if (port_colon != std::string_view::npos &&
            (bracket == std::string_view::npos || port_colon > bracket)) {
            host = authority.substr(0, port_colon);
            port = authority.substr(port_colon + 1);
        }
        url.host = lower(host);
        if (!port.empty()) {
            unsigned value = 0;
            const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            // from_chars stops at the first character that is no digit, so the end is compared to
            // refuse "80x". The range is tested before the value is narrowed to 16 bits.
            if (ec != std::errc() || p != port.data() + port.size() || value > 65535)
                return std::nullopt;
            // A scheme without a default compares unequal to every number, so its port is kept.
            if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
        }
        if (url.host.empty() && default_port(url.scheme)) return std::nullopt;
    }
    url.path = std::string(rest);
    std::replace(url.path.begin(), url.path.end(), '\\', '/');
    if (url.path.empty() && url.has_authority) url.path = "/";
    return url;
}

std::optional<std::uint16_t> effective_port(const ParsedUrl& url) {
    return url.port ? url.port : default_port(url.scheme);
}

std::string origin_of(const ParsedUrl& url) {
    if (!url.has_authority || url.host.empty()) return "null";
    std::string out = url.scheme + "://" + url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
}

}  // namespace tirnel::shell
