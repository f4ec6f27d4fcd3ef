#pragma once
// A small URL splitter for the shell's checks (news links, call origins).
// Scheme and host are lower-cased and a port equal to the scheme's default is
// dropped, as a browser's URL parser does; nothing is percent-decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirnel::shell {

struct ParsedUrl {
    std::string scheme;                   // "https"
    std::string user;                     // empty when none
    std::optional<std::string> password;  // set when a ":" follows the user name
    std::string host;                     // "example.com", "[::1]"
    std::optional<std::uint16_t> port;    // none for the scheme's default
    std::string path;                     // "/news/a" ("/" at least for web schemes)
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool has_authority = false;  // "//" followed the scheme
};

// None for text that has no scheme or a malformed authority or port.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The port, or the scheme's default (http 80, https 443) when none is given.
std::optional<std::uint16_t> effective_port(const ParsedUrl& url);

// "scheme://host[:port]" of a URL with an authority; "null" for any other.
std::string origin_of(const ParsedUrl& url);

}  // namespace tirnel::shell
