// The shared client against the scripted loopback server: identity, the error
// classes that decide retries, the read-stall limit and the whole-request limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "builtin_settings.hpp"
#include "patcher/http.hpp"
#include "patcher/http_proxy.hpp"
#include "patcher/time_scale.hpp"
#include "support/connect_proxy.hpp"
#include "support/http_server.hpp"
#include "support/nginx.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

using namespace std::chrono_literals;
using test::ConnectProxy;
using test::HttpServer;
using test::Response;

// Each test gets a server of its own, so scripts and request logs do not mix. The time scale is
// global, which is why TearDown puts it back to 1.0 for the tests that follow.
class HttpClientTest : public testing::Test {
  protected:
    // Stall limit 30 s -> 300 ms.
    void SetUp() override { set_time_scale_for_tests(0.01); }
    void TearDown() override { set_time_scale_for_tests(1.0); }

    std::expected<std::string, HttpError> get(std::string_view path,
                                              std::chrono::milliseconds limit = 60s) {
        // Bodies may be up to 1 MiB here; tests that need another body limit call http_get_text
        // themselves.
        return http_get_text(server.url(path), limit, 1 << 20);
    }

    HttpServer server;
};

TEST_F(HttpClientTest, SendsUserAgentAndReusesConnection) {
    server.script("/a", Response::ok("alpha"));
    ASSERT_EQ(get("/a").value(), "alpha");
    ASSERT_EQ(get("/a").value(), "alpha");
    auto requests = server.requests("/a");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers["user-agent"], settings::k_user_agent);
    EXPECT_EQ(std::string(settings::k_user_agent), "tirnel-launcher/0.2.13");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.count("range"), 0u);
    // The second request reused the pooled connection.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

// One scripted failure and the HttpError fields expected of it. The status is 0 wherever the kind
// is not Status, since no HTTP status caused the failure.
struct ErrorCase {
    const char* name;
    Response response;
    HttpErrorKind kind;
    std::uint16_t status;
    bool timeout;
    bool retryable;
};

TEST_F(HttpClientTest, MapsFailuresOntoRetryClasses) {
    // A failure before the head arrives is a Request error, one within the body a Decode error.
    // Decode alone does not decide a retry: the stalled body is retryable because it timed out,
    // while the cut and the short one are not. Among the statuses, 429 is retried like the 5xx
    // ones, unlike 403 and 404.
    const ErrorCase cases[] = {
        {"503", Response::status_only(503), HttpErrorKind::Status, 503, false, true},
        {"500", Response::status_only(500), HttpErrorKind::Status, 500, false, true},
        {"429", Response::status_only(429), HttpErrorKind::Status, 429, false, true},
        {"404", Response::status_only(404), HttpErrorKind::Status, 404, false, false},
        {"403", Response::status_only(403), HttpErrorKind::Status, 403, false, false},
        {"head never comes", Response{.head_delay = 5s}, HttpErrorKind::Request, 0, true, true},
        {"body stalls", Response{.body = "0123456789", .stall_after = 4}, HttpErrorKind::Decode, 0,
         true, true},
        {"body cut", Response{.body = "0123456789", .cut_after = 4}, HttpErrorKind::Decode, 0,
         false, false},
        {"body shorter than announced", Response{.body = "0123", .content_length = 10},
         HttpErrorKind::Decode, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("/x", c.response);
        auto result = get("/x");
        // Has to be an ASSERT: calling error() on an expected that holds a value is undefined
        // behaviour.
        ASSERT_FALSE(result.has_value());
        const HttpError& e = result.error();
        EXPECT_EQ(e.kind, c.kind) << e.debug();
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.timeout, c.timeout) << e.debug();
        // The server accepted the connection in every case, so even the timeouts must not pass for
        // connect failures.
        EXPECT_FALSE(e.connect);
        EXPECT_EQ(e.is_retryable(), c.retryable);
        EXPECT_EQ(e.url, server.url("/x"));
    }
}

TEST_F(HttpClientTest, StatusErrorDisplaysLikeTheClient) {
    server.script("/x", Response::status_only(503));
    auto result = get("/x");
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error().display(),
        "HTTP status server error (503 Service Unavailable) for url (" + server.url("/x") + ")");
}

TEST_F(HttpClientTest, ConnectFailureBadUrlAndRedirects) {
    std::string dead_url;
    {
        // The server lives only inside this block. Afterwards its URL is still well formed but
        // nothing listens on the port, so the connection is refused.
        HttpServer dead;
        dead_url = dead.url("/x");
    }
    auto refused = http_get_text(dead_url, 10s, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Request);
    EXPECT_TRUE(refused.error().connect);
    EXPECT_TRUE(refused.error().is_retryable());

    // Text that is no URL and schemes other than HTTP are Builder errors. They are not retryable,
    // as the same text would fail again.
    for (const char* url : {"not a url", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(url);
        auto bad = http_get_text(url, 10s, 1024);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, HttpErrorKind::Builder) << bad.error().debug();
        EXPECT_FALSE(bad.error().is_retryable());
    }

    server.script("/moved", Response{.status = 302, .body = "", .headers = {{"Location", "/a"}}});
    server.script("/a", Response::ok("alpha"));
    EXPECT_EQ(get("/moved").value(), "alpha");

    server.script("/loop", Response{.status = 302, .body = "", .headers = {{"Location", "/loop"}}});
    auto loop = get("/loop");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, HttpErrorKind::Redirect);
    EXPECT_FALSE(loop.error().is_retryable());
    // The first request and ten followed redirects make 11; the redirect in the eleventh answer is
    // the one refused.
    EXPECT_EQ(server.requests("/loop").size(), 11u);

    server.script(
        "/to-ftp",
        Response{.status = 301, .body = "", .headers = {{"Location", "ftp://127.0.0.1/"}}});
    auto ftp = get("/to-ftp");
    ASSERT_FALSE(ftp);
    // The same scheme gave a Builder error when asked for directly; reached through a redirect it
    // counts as a Redirect error, because the URL the caller gave was good.
    EXPECT_EQ(ftp.error().kind, HttpErrorKind::Redirect) << ftp.error().debug();

    // The whole-request limit spans every hop.
    server.script("/slow-move", Response{.status = 302,
                                         .body = "moved",
                                         .headers = {{"Location", "/slow-a"}},
                                         .head_delay = 150ms});
    server.script("/slow-a", Response{.body = "alpha", .head_delay = 150ms});
    // Each hop is silent for 150 ms, which is within both the 250 ms limit and the 300 ms stall
    // limit. Only the sum, 300 ms, goes over, so a limit restarted at each hop would let this
    // pass.
    auto slow = get("/slow-move", 250ms);
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().timeout) << slow.error().debug();
}

// The desktop's proxy settings choose per request, and a redirect is a
// request of its own: an HTTP proxy (a scripted server that answers the
// absolute request itself), an HTTPS one (a CONNECT tunnel) or none.
TEST(HttpClientDesktopProxy, EachUrlAndEachRedirectTakesItsOwnRoute) {
    // Each server answers with a body of its own: "direct" from target, "forwarded" from forward
    // and "over https" from nginx. The body thus tells which one was reached, and the tunnel's
    // target list tells whether the way there was a CONNECT.
    HttpServer target;
    HttpServer forward;
    test::ScratchDir www;
    test::write_text(www / "file.txt", "over https");
    test::NginxServer nginx(www.path());
    // libcurl's own no_proxy (set by the server fixtures) would hide the choice.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");

    const std::string plain = target.url("/a");
    const std::string local = "http://localhost:" + std::to_string(target.port()) + "/a";
    const std::string secure = nginx.https_url("/file.txt");
    target.script("/a", Response::ok("direct"));
    target.script("/moved", Response{.status = 302, .body = "", .headers = {{"Location", secure}}});
    // Scripted under the full URL and not the path, because a client sends an HTTP proxy the
    // absolute URL in the request line.
    forward.script(plain, Response::ok("forwarded"));
    forward.script(local, Response::ok("forwarded"));

    // {F} is the HTTP proxy, {T} the tunnel.
    struct Case {
        std::string proxy, bypass, url;
        std::string body;
        bool tunnelled;
    };
    // The last two cases start at a plain HTTP URL, for which no proxy is set, and are redirected
    // to HTTPS. The second hop is looked up afresh and takes the tunnel, unless the bypass list
    // covers its host.
    const Case cases[] = {
        {"http={F}", "", plain, "forwarded", false},
        {"http={F}", "", secure, "over https", false},
        {"http={F};https={T}", "", plain, "forwarded", false},
        {"http={F};https={T}", "", secure, "over https", true},
        {"HTTPS={T}", "", secure, "over https", true},
        {"HTTPS={T}", "", plain, "direct", false},
        {"{F}", "", local, "forwarded", false},
        {"{F}", "<local>", local, "direct", false},
        {"{F}", "<local>", plain, "forwarded", false},
        {"{F}", "127.*", plain, "direct", false},
        {"https={T}", "", target.url("/moved"), "over https", true},
        {"https={T}", "localhost;127.0.0.*", target.url("/moved"), "over https", false},
    };
    // Replaces the first occurrence of mark and returns the text unchanged when there is none, so
    // both marks can be filled in for every case, whichever of them it holds.
    const auto fill = [](std::string text, std::string_view mark, const std::string& value) {
        if (const std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("proxy \"" + c.proxy + "\" bypass \"" + c.bypass + "\" url " + c.url);
        // A tunnel of its own: a pooled connection through an earlier one
        // would not show here.
        ConnectProxy tunnel;
        const std::string proxy =
            fill(fill(c.proxy, "{F}", "127.0.0.1:" + std::to_string(forward.port())), "{T}",
                 tunnel.url());
        set_desktop_proxy_for_tests(platform::ProxySettings{proxy, c.bypass});
        auto got = http_get_text(c.url, 10s, 1 << 20);
        ASSERT_TRUE(got) << got.error().debug();
        EXPECT_EQ(*got, c.body);
        EXPECT_EQ(!tunnel.targets().empty(), c.tunnelled);
    }
    // Drops the override, so that tests running later do not go through proxies that no longer
    // exist.
    set_desktop_proxy_for_tests(std::nullopt);
}

TEST_F(HttpClientTest, StallLimitCountsSilenceNotDuration) {
    // 1.2 s of body in slow but steady pieces passes a 300 ms stall limit...
    server.script(
        "/steady",
        Response{.body = "abcdef", .head_delay = 200ms, .piece_size = 1, .piece_delay = 200ms});
    auto steady = get("/steady");
    ASSERT_TRUE(steady) << steady.error().debug();
    EXPECT_EQ(*steady, "abcdef");
    // ...while one silent gap longer than the limit ends the request.
    server.script("/silent", Response{.body = "abc", .head_delay = 600ms});
    auto start = std::chrono::steady_clock::now();
    auto silent = get("/silent");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().timeout);
    // The lower bound shows that the full stall limit was waited out, the upper one that the
    // client gave up before the head was due at 600 ms.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 600ms);
}

TEST_F(HttpClientTest, WholeRequestLimit) {
    // The 250 ms of silence stay below the 300 ms stall limit, so only the 100 ms request limit
    // can end this one.
    server.script("/slow", Response{.body = "abc", .head_delay = 250ms});
    auto result = get("/slow", 100ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Request);
    EXPECT_TRUE(result.error().timeout);
    EXPECT_TRUE(result.error().is_retryable());

    // A body that starts but does not finish in time is a timed-out Decode.
    server.script("/drip", Response{.body = "abc", .stall_after = 1});
    // Again shorter than the stall limit: at 150 ms the request limit strikes first, after one
    // byte of the body.
    auto drip = get("/drip", 150ms);
    ASSERT_FALSE(drip);
    EXPECT_EQ(drip.error().kind, HttpErrorKind::Decode);
    EXPECT_TRUE(drip.error().timeout);
}

TEST_F(HttpClientTest, BodyLimit) {
    // Twice the 1000 bytes allowed. The error is not retryable, since the same body would be too
    // long again.
    server.script("/big", Response{.body = std::string(2000, 'a')});
    auto result = http_get_text(server.url("/big"), 10s, 1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Decode);
    EXPECT_FALSE(result.error().is_retryable());
}

TEST_F(HttpClientTest, ConcurrentRequestsFromManyThreads) {
    server.script("/a", Response::ok("alpha"));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                // A failed fetch becomes an empty string and is not counted, so any failure shows
                // as a total below 8 * 20 = 160.
                if (get("/a").value_or("") == "alpha") ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 160);
}

// A receiver that takes nothing until told to, as a slow disk would.
class HeldReceiver final : public HttpReceiver {
  public:
    // While this returns false the transfer is paused. The flag is atomic because the releasing
    // thread sets it while the session reads it.
    bool ready(std::size_t) override { return open.load(); }
    std::optional<PatchError> on_data(std::span<const std::byte> piece) override {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return std::nullopt;
    }
    std::atomic<bool> open{false};
    std::string body;
};

TEST_F(HttpClientTest, PausedReceiverIsNotAStall) {
    std::string data(3 << 20, 'z');
    // One odd byte among equal ones lets the final comparison notice data shifted around it, which
    // a uniform body of the right length would hide.
    data[12345] = 'q';
    server.script("/big", Response::ok(data));
    HeldReceiver receiver;
    HttpSession session;
    session.start(server.url("/big"), receiver);
    // Held for longer than the stall limit (300 ms), then released from
    // another thread, which wakes the session.
    std::thread releaser([&] {
        std::this_thread::sleep_for(700ms);
        // Set before wake(): a session woken first could still find the receiver closed and go
        // back to waiting.
        receiver.open.store(true);
        session.wake();
    });
    std::vector<HttpSession::Finished> finished;
    auto start = std::chrono::steady_clock::now();
    while (finished.empty() && std::chrono::steady_clock::now() - start < 10s) {
        finished = session.run(1000ms);
    }
    auto took = std::chrono::steady_clock::now() - start;
    // Joined before the ASSERTs, since one that fails returns from the test, and destroying a
    // joinable std::thread terminates the process.
    releaser.join();
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0].outcome) << finished[0].outcome.error().debug();
    EXPECT_EQ(receiver.body, data);
    EXPECT_LT(took, 1500ms);  // woken, not left to the 1 s poll
}

TEST(HttpClient, OneClientForEveryThread) {
    HttpClient* seen[8] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed, and the joins make the writes
    // visible to the check. The threads may race for the very first call, and all must still get
    // the same object.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &http_client(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, &http_client());
}

}  // namespace
}  // namespace tirnel::patcher
