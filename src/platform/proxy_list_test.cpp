// The Windows proxy texts read per URL: which proxy, if any, each request
// goes through.

#include <gtest/gtest.h>

#include "platform/proxy.hpp"

namespace tirnel::platform {
namespace {

TEST(ProxyList, EachUrlGoesThroughItsSchemesEntryElseTheBareOneElseDirect) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* url;
        std::optional<std::string> through;
    };
    const std::nullopt_t direct = std::nullopt;
    const Case cases[] = {
        // Which entry: the scheme's own, then a bare one, then none.
        {"", "", "http://a.example/", direct},
        {"b:3128", "", "http://a.example/", "b:3128"},
        {"b:3128", "", "https://a.example/", "b:3128"},
        {"http=h:80", "", "http://a.example/", "h:80"},
        {"http=h:80", "", "https://a.example/", direct},
        {"https=s:443", "", "http://a.example/", direct},
        {"http=h:80;https=s:443", "", "http://a.example/", "h:80"},
        {"http=h:80;https=s:443", "", "https://a.example/", "s:443"},
        {"http=h:80  https=s:443", "", "https://a.example/", "s:443"},
        {"https=s:443;b:3128", "", "http://a.example/x", "b:3128"},
        {"https=s:443;b:3128", "", "https://a.example/x", "s:443"},
        {"ftp=f:21", "", "http://a.example/", direct},
        {"ftp=f:21;socks=k:1080", "", "https://a.example/", direct},
        {"http=;b:3128", "", "http://a.example/", "b:3128"},
        {"http=h:80;http=other:81", "", "http://a.example/", "h:80"},
        // Scheme names in any case, on both sides.
        {"HTTPS=s:443", "", "https://a.example/", "s:443"},
        {"Http=h:80", "", "HTTP://a.example/", "h:80"},
        // A proxy named without a port is on port 80; forms libcurl takes.
        {"b", "", "https://a.example/", "b:80"},
        {"http=http://h", "", "http://a.example/", "http://h:80"},
        {"https=[::1]:3128", "", "https://a.example/", "[::1]:3128"},
        {"https=[::1]", "", "https://a.example/", "[::1]:80"},
        // <local>: host names without a dot.
        {"p:1", "<local>", "http://intranet/", direct},
        {"p:1", "<LOCAL>", "https://intranet:8443/x", direct},
        {"p:1", "<local>", "http://intranet.corp/", "p:1"},
        {"p:1", "<local>", "http://127.0.0.1/", "p:1"},
        {"p:1", "<local>", "http://[::1]/", "p:1"},
        // Exact names, case-insensitive, the whole name only.
        {"p:1", "Files.Example.com", "http://files.example.COM/", direct},
        {"p:1", "files.example.com", "http://www.files.example.com/", "p:1"},
        {"p:1", "files.example.com", "http://user:pw@files.example.com:8080/", direct},
        // Wildcards in names and addresses.
        {"p:1", "*.corp.example", "https://a.b.corp.example/", direct},
        {"p:1", "*.corp.example", "https://corp.example/", "p:1"},
        {"p:1", "*example*", "http://myexample.org/", direct},
        {"p:1", "10.*", "http://10.1.2.3/", direct},
        {"p:1", "10.*", "http://110.1.2.3/", "p:1"},
        {"p:1", "192.168.*.*", "https://192.168.0.7:8443/", direct},
        {"p:1", "*", "https://anything.example/", direct},
        {"p:1", "[::1]", "http://[::1]:99/", direct},
        // Entries limited to a scheme or a port.
        {"p:1", "http://h.example", "http://h.example/", direct},
        {"p:1", "http://h.example", "https://h.example/", "p:1"},
        {"p:1", "h.example:8080", "http://h.example:8080/", direct},
        {"p:1", "h.example:8080", "http://h.example/", "p:1"},
        {"p:1", "h.example:443", "https://h.example/", direct},
        // Every entry of the list, whatever separates them.
        {"p:1", "a.example; b.example,c.example  d.example", "http://a.example/", direct},
        {"p:1", "a.example; b.example,c.example  d.example", "http://b.example/", direct},
        {"p:1", "a.example; b.example,c.example  d.example", "http://c.example/", direct},
        {"p:1", "a.example; b.example,c.example  d.example", "http://d.example/", direct},
        {"p:1", "a.example; b.example,c.example  d.example", "http://e.example/", "p:1"},
        {"p:1", ";;<local>;;10.*;", "http://10.0.0.9/", direct},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxy_for_url(ProxySettings{c.proxy, c.bypass}, c.url), c.through)
            << "proxy \"" << c.proxy << "\" bypass \"" << c.bypass << "\" url " << c.url;
    }
}

}  // namespace
}  // namespace tirnel::platform
