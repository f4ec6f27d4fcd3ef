// The JSON fetch against the scripted loopback server: attempts, waits, the
// retry classes and the walk over a URL's sources.

#include "patcher/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "patcher/time_scale.hpp"
#include "support/http_server.hpp"

namespace tirnel::patcher {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Response;

// A stand-in document type: the body "doc:<text>" decodes to <text>.
JsonResult<std::string> decode_doc(std::string_view body) {
    if (!body.starts_with("doc:")) return std::unexpected(JsonError{"expected value", 1, 1});
    return std::string(body.substr(4));
}

TEST(RetryDelay, DoublesFromHalfASecondUpToTen) {
    // The wait is 500 ms doubled n - 1 times: 8 s at n = 5, while n = 6 would give 16 s and is
    // held at 10 s. The row for 1000 makes sure that a huge n does not overflow the doubling.
    const std::pair<std::uint32_t, std::chrono::milliseconds> table[] = {
        {1, 500ms}, {2, 1s}, {3, 2s}, {4, 4s}, {5, 8s}, {6, 10s}, {7, 10s}, {1000, 10s}};
    for (auto [n, wait] : table) EXPECT_EQ(retry_delay(n), wait) << n;
}

// Pairs the scripted server with three bases on it, so a URL under /p/v2 is walked over several
// sources, while one under /own matches no base and stays a lone source.
class FetchTest : public testing::Test {
  protected:
    void SetUp() override {
        set_time_scale_for_tests(0.01);  // JSON limit 150 ms, waits 5, 10, 20, 40 ms
        set_download_bases_for_tests(
            DownloadBases{server.url("/p/v2"), server.url("/w/v2"), server.url("/o/v2")});
    }
    void TearDown() override {
        // Both settings outlive the fixture and would otherwise reach the next test, which has a
        // different server.
        set_download_bases_for_tests(std::nullopt);
        set_time_scale_for_tests(1.0);
    }
    std::size_t count(std::string_view path) const { return server.requests(path).size(); }

    HttpServer server;
};

TEST_F(FetchTest, TwoFailuresThenSuccessOnFirstSource) {
    // Ten times the usual scale, so that the waits of 50 and 100 ms stand out clearly from the
    // time a request takes.
    set_time_scale_for_tests(0.1);
    server.script("/p/v2/channels.json", {Response::status_only(503), Response::status_only(503),
                                          Response::ok("doc:fine")});
    auto result = fetch_json_from_sources(server.url("/p/v2/channels.json"), decode_doc);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, "fine");
    auto requests = server.requests("/p/v2/channels.json");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GE(requests[1].time - requests[0].time, 50ms);
    // 80 ms above the wait leaves room for the round trip and the scheduler, and still keeps the
    // first wait apart from one of several times its length.
    EXPECT_LT(requests[1].time - requests[0].time, 130ms);
    EXPECT_GE(requests[2].time - requests[1].time, 100ms);
    EXPECT_LT(requests[2].time - requests[1].time, 180ms);
    // The third and last attempt on p succeeded, so the walk had no reason to go on.
    EXPECT_EQ(count("/w/v2/channels.json"), 0u);
}

TEST_F(FetchTest, NotFoundMovesOnAtOnceOrEndsALoneSource) {
    server.script("/p/v2/releases/1/manifest.json", Response::status_only(404));
    server.script("/w/v2/releases/1/manifest.json", Response::status_only(500));
    server.script("/o/v2/releases/1/manifest.json", Response::ok("doc:m"));
    auto walked = fetch_json_from_sources(server.url("/p/v2/releases/1/manifest.json"), decode_doc);
    ASSERT_TRUE(walked);
    EXPECT_EQ(count("/p/v2/releases/1/manifest.json"), 1u);
    // Sources after the first get five attempts; the first would have had three but used one,
    // because a 404 is not tried again.
    EXPECT_EQ(count("/w/v2/releases/1/manifest.json"), 5u);
    EXPECT_EQ(count("/o/v2/releases/1/manifest.json"), 1u);

    server.script("/own/channels.json", Response::status_only(404));
    auto lone = fetch_json_from_sources(server.url("/own/channels.json"), decode_doc);
    ASSERT_FALSE(lone);
    // With no other source to turn to, the 404 is returned as it came, after one request.
    EXPECT_EQ(lone.error().get_if<HttpError>()->status, 404);
    EXPECT_EQ(count("/own/channels.json"), 1u);
}

TEST_F(FetchTest, TimeoutsEverywhereReturnTheLastSourcesError) {
    for (const char* p : {"/p/v2/channels.json", "/w/v2/channels.json"}) {
        // The head would take 2 s, far beyond the 150 ms request limit, so each of these attempts
        // ends in a time-out.
        server.script(p, Response{.body = "doc:x", .head_delay = 2s});
    }
    auto result = fetch_json_from_sources(server.url("/p/v2/channels.json"), decode_doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(count("/p/v2/channels.json"), 3u);
    EXPECT_EQ(count("/w/v2/channels.json"), 5u);
    const HttpError* e = result.error().get_if<HttpError>();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->timeout);
    // For channels.json the walk is expected to end at w, whereas the manifest test goes on to o.
    // The error returned is the last one, not the first.
    EXPECT_EQ(e->url, server.url("/w/v2/channels.json"));
}

TEST_F(FetchTest, UndecodableBodyIsNotRetried) {
    // A complete answer with status 200 whose text lacks the "doc:" prefix, so only the decoder
    // turns it down.
    server.script("/own/doc", Response::ok("<html>maintenance</html>"));
    auto result = fetch_json_with_retry(server.url("/own/doc"), 5, decode_doc);
    ASSERT_FALSE(result);
    const HttpError* e = result.error().get_if<HttpError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, HttpErrorKind::Decode);
    EXPECT_EQ(result.error().display(), "http: error decoding response body for url (" +
                                            server.url("/own/doc") +
                                            "): expected value at line 1 column 1");
    // Five attempts were allowed but one was used: a full body that cannot be decoded ends the
    // call.
    EXPECT_EQ(count("/own/doc"), 1u);
}

TEST_F(FetchTest, CutBodyEndsAttemptsButStalledBodyIsRetried) {
    // 6 of 14 bytes arrive and the connection closes. Like the stall below it breaks off inside
    // the body, but without a time-out, and that difference decides whether another attempt
    // follows.
    server.script("/own/cut", Response{.body = "doc:0123456789", .cut_after = 6});
    auto cut = fetch_json_with_retry(server.url("/own/cut"), 5, decode_doc);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().get_if<HttpError>()->kind, HttpErrorKind::Decode);
    EXPECT_FALSE(cut.error().get_if<HttpError>()->timeout);
    EXPECT_EQ(count("/own/cut"), 1u);

    // The same 6 bytes followed by silence run into the request limit; that counts as a time-out,
    // so the second answer gets its turn.
    server.script("/own/stall", {Response{.body = "doc:0123456789", .stall_after = 6},
                                 Response::ok("doc:whole")});
    auto stalled = fetch_json_with_retry(server.url("/own/stall"), 5, decode_doc);
    ASSERT_TRUE(stalled) << stalled.error().debug();
    EXPECT_EQ(*stalled, "whole");
    EXPECT_EQ(count("/own/stall"), 2u);
}

TEST_F(FetchTest, RequestLimitCoversTheWholeResponse) {
    // No gap reaches the stall limit, but the whole answer takes longer than
    // the request limit (150 ms scaled).
    server.script("/own/slow",
                  Response{.body = "doc:abcdefgh", .piece_size = 1, .piece_delay = 40ms});
    // Twelve one-byte pieces 40 ms apart need over 400 ms, against a limit of 150 ms. A single
    // attempt is allowed, so its error comes back directly.
    auto result = fetch_json_with_retry(server.url("/own/slow"), 1, decode_doc);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().get_if<HttpError>()->timeout);
}

TEST_F(FetchTest, LoneSourceWaitsBetweenFiveAttempts) {
    set_time_scale_for_tests(0.1);  // 50, 100, 200, 400 ms
    server.script("/own/doc", Response::status_only(502));
    auto result = fetch_json_from_sources(server.url("/own/doc"), decode_doc);
    ASSERT_FALSE(result);
    auto requests = server.requests("/own/doc");
    // Five requests leave four gaps to measure, one fewer than the attempts.
    ASSERT_EQ(requests.size(), 5u);
    const std::chrono::milliseconds waits[] = {50ms, 100ms, 200ms, 400ms};
    for (std::size_t i = 0; i < 4; ++i) {
        auto gap = requests[i + 1].time - requests[i].time;
        EXPECT_GE(gap, waits[i]) << i;
        EXPECT_LT(gap, waits[i] + 80ms) << i;
    }
}

constexpr const char* k_channels_v2 =
    R"({"manifest_version":2,"latest":"1.1","versions":["1.0","1.1"]})";
// Well formed and of the same shape as the other list, so nothing but the version number can cause
// it to be refused.
constexpr const char* k_channels_v3 = R"({"manifest_version":3,"latest":"9","versions":["9"]})";
// The smallest consistent manifest: no files, with both totals at zero.
constexpr const char* k_manifest =
    R"({"manifest_version":2,"version":"1.1","created_at":"1700000000","executable":"game.exe",)"
    R"("total_size":0,"file_count":0,"files":[]})";

TEST_F(FetchTest, ChannelListOverItsSources) {
    // Only the patch URL is filled in. Being the first base, it opens the walk over the other
    // sources.
    LauncherConfig config{server.url("/p/v2"), {}, {}};
    server.script("/p/v2/channels.json", Response::status_only(404));
    server.script("/w/v2/channels.json", Response::ok(k_channels_v2));
    auto channels = fetch_channels(config);
    ASSERT_TRUE(channels) << channels.error().debug();
    EXPECT_EQ(channels->latest, "1.1");
    EXPECT_EQ(channels->versions, (std::vector<std::string>{"1.0", "1.1"}));
}

TEST_F(FetchTest, ChannelListOfAnotherFormatVersionStopsTheWalk) {
    LauncherConfig config{server.url("/p/v2"), {}, {}};
    server.script("/p/v2/channels.json", Response::ok(k_channels_v3));
    // A usable list waits on w, so the error below proves that the walk stopped and did not merely
    // run out of sources.
    server.script("/w/v2/channels.json", Response::ok(k_channels_v2));
    auto channels = fetch_channels(config);
    ASSERT_FALSE(channels);
    EXPECT_EQ(channels.error().display(), "unsupported manifest version 3");
    // An answer in another format version is final, unlike a 404, which would have moved on to w.
    EXPECT_EQ(count("/w/v2/channels.json"), 0u);
}

TEST_F(FetchTest, ChannelListOfWrongShapeIsADecodeError) {
    LauncherConfig config{server.url("/own"), {}, {}};
    server.script("/own/channels.json",
                  Response::ok(R"({"manifest_version":2,"latest":5,"versions":[]})"));
    auto channels = fetch_channels(config);
    ASSERT_FALSE(channels);
    // The body is valid JSON, but latest is a number where a string is needed. That is reported in
    // the same way as unreadable text and, as the single request shows, not tried again.
    const HttpError* e = channels.error().get_if<HttpError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, HttpErrorKind::Decode);
    EXPECT_EQ(count("/own/channels.json"), 1u);
}

TEST_F(FetchTest, ReleaseManifestWalk) {
    // Under the built-in base: three sources, 3 attempts on the first.
    server.script("/p/v2/releases/1.1/manifest.json", Response::status_only(503));
    // The 404 costs w one request, after p has used its three attempts on the 503.
    server.script("/w/v2/releases/1.1/manifest.json", Response::status_only(404));
    server.script("/o/v2/releases/1.1/manifest.json", Response::ok(k_manifest));
    auto manifest = fetch_release_manifest(server.url("/p/v2"), "1.1");
    ASSERT_TRUE(manifest) << manifest.error().debug();
    EXPECT_EQ(manifest->version, "1.1");
    EXPECT_EQ(count("/p/v2/releases/1.1/manifest.json"), 3u);
    EXPECT_EQ(count("/w/v2/releases/1.1/manifest.json"), 1u);

    // A patch URL of one's own is a lone source with 5 attempts.
    server.script("/own/releases/1.1/manifest.json", Response::status_only(503));
    auto lone = fetch_release_manifest(server.url("/own"), "1.1");
    ASSERT_FALSE(lone);
    // All five attempts are used because a 503 can be tried again, in contrast to the lone 404
    // above.
    EXPECT_EQ(count("/own/releases/1.1/manifest.json"), 5u);
}

}  // namespace
}  // namespace tirnel::patcher
