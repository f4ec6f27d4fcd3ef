// The telemetry sender against a scripted loopback endpoint: what it posts,
// which answers finish an event, the age rule, the tick loop and two
// processes sharing one queue folder.

#include "telemetry/sender.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "support/fork.hpp"
#include "support/http_server.hpp"
#include "support/scratch_dir.hpp"
#include "telemetry/queue.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using telemetry::EventKind;
using telemetry::PassOutcome;

constexpr std::string_view k_path = "/api/launcher-telemetry";
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::uint64_t k_day_ms = 86'400'000;

// The clocks the events and the age rule read in these tests.
std::chrono::system_clock::time_point g_now;
// Passed as the clock of both the sender and write_event, so a test moves time by assigning g_now.
// That is a plain variable: assign it before a sender thread starts.
std::chrono::system_clock::time_point fixed_now() {
    return g_now;
}
// Signed, so a clock set before 1970 can be expressed: -1000 is one second before the epoch.
std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
    return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(ms);
}

// One scratch folder and one server per test case. The constructor resets g_now because that
// global outlives the case before.
struct Endpoint {
    Endpoint() { g_now = at_ms(1'700'000'000'000); }

    telemetry::SenderOptions options(std::chrono::milliseconds timeout = 4000ms) const {
        telemetry::SenderOptions o;
        o.endpoint = server.url(k_path);
        o.timeout = timeout;
        o.clock = fixed_now;
        return o;
    }
    // Queues an install_started event recorded at `at` under a fixed id.
    fs::path queue(int n, std::uint64_t at_value) {
        // The clock stays at this event's time afterwards. A test that judges age has to set g_now
        // again after queueing.
        g_now = at_ms(static_cast<std::int64_t>(at_value));
        // With n = 1 the id is 10000000-0000-4000-8000-000000000000. Keep n to one digit, or the
        // first group grows past eight characters. File name and event carry the same id.
        const fs::path path =
            dir.path() / (std::to_string(n) + "0000000-0000-4000-8000-000000000000-start.json");
        EXPECT_TRUE(
            telemetry::write_event(path, std::to_string(n) + "0000000-0000-4000-8000-000000000000",
                                   EventKind::InstallStarted, fixed_now));
        return path;
    }

    ScratchDir dir;
    HttpServer server;
};

TEST(TelemetrySender, FirstPassPostsFirstOpenAtOnceAndKeepsItAsSent) {
    Endpoint e;
    e.server.script(std::string(k_path), Response{204, ""});
    auto options = e.options();
    options.clock = telemetry::system_now;
    options.interval = 10min;  // only the first pass, which is due at once
    std::jthread sender([&](std::stop_token stop) {
        telemetry::run_telemetry_sender(e.dir.path(), false, options, stop);
    });
    const fs::path sent = e.dir / "first-open.sent";
    // Polls for at least 15 seconds in all (3000 rounds of 5 ms); on a timeout the assertion after
    // the join fails. Joining first means that the sender no longer touches the folder or the
    // server while they are checked.
    for (int i = 0; i < 3000 && !fs::exists(sent); ++i) std::this_thread::sleep_for(5ms);
    sender.request_stop();
    sender.join();

    ASSERT_TRUE(fs::exists(sent));
    EXPECT_FALSE(fs::exists(e.dir / "first-open.json"));
    auto requests = e.server.requests(k_path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[0].headers.count("user-agent"), 0u);
    // The body is the event written afresh: here the very bytes that were kept.
    EXPECT_EQ(requests[0].body, read_text(sent));
    auto event = telemetry::parse_event(requests[0].body);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, EventKind::FirstOpen);
}

// Two queued events tell the outcomes apart. If the answer finishes an event, the pass goes on:
// two requests, both files gone. If it does not, the pass stops after one request and both files
// stay for a later pass.
TEST(TelemetrySender, AnswersThatFinishAnEventAndAnswersThatEndThePass) {
    struct Case {
        const char* name;
        Response response;
        bool finished;
    };
    Response redirect{302, ""};
    redirect.headers = {{"Location", "/taken"}};
    Response late{204, ""};
    // Three times the 500 ms limit the pass is given below, so the 204 comes too late to count.
    late.head_delay = 1500ms;
    Response dropped{204, ""};
    dropped.drop = true;
    const Case cases[] = {
        {"204 taken", Response{204, ""}, true},
        {"400 refused for good", Response{400, "bad"}, true},
        {"500", Response{500, "down"}, false},
        {"429", Response{429, "slow down"}, false},
        {"other 2xx", Response{200, "ok"}, false},
        {"redirect not followed", redirect, false},
        {"answer after the limit", late, false},
        {"dropped connection", dropped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint e;
        e.server.script(std::string(k_path), c.response);
        // A followed redirect would get a 204 here and look like success, so the request count on
        // this path is checked as well.
        e.server.script("/taken", Response{204, ""});
        const fs::path first = e.queue(1, 1'700'000'000'000);
        const fs::path second = e.queue(2, 1'700'000'000'001);
        auto report = telemetry::run_send_pass(e.dir.path(), e.options(500ms));
        EXPECT_EQ(report.outcome, c.finished ? PassOutcome::Finished : PassOutcome::Stopped);
        EXPECT_EQ(fs::exists(first), !c.finished);
        EXPECT_EQ(fs::exists(second), !c.finished);
        // A pass that ends stops at the oldest event: nothing later is posted.
        EXPECT_EQ(e.server.requests(k_path).size(), c.finished ? 2u : 1u);
        EXPECT_TRUE(e.server.requests("/taken").empty());
    }
}

TEST(TelemetrySender, AgeRule) {
    const std::uint64_t now = 1'700'000'000'000;
    struct Case {
        const char* name;
        std::int64_t clock_ms;
        std::uint64_t at;
        bool posted;
    };
    // Age is clock minus event time, and the limit itself still passes: 604,800,000 ms is posted,
    // 604,800,001 ms is dropped. The last two cases have the event ahead of the clock, where a
    // plain unsigned subtraction would wrap round to a huge age.
    const Case cases[] = {
        {"older than seven days: dropped unposted", static_cast<std::int64_t>(now),
         now - 7 * k_day_ms - 1, false},
        {"exactly seven days: posted", static_cast<std::int64_t>(now), now - 7 * k_day_ms, true},
        {"in the future: posted", static_cast<std::int64_t>(now), now + k_day_ms, true},
        {"clock before 1970: nothing too old", -1000, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint e;
        e.server.script(std::string(k_path), Response{204, ""});
        const fs::path path = e.queue(1, c.at);
        // Must follow queue, which left the clock at the event's own time and so at age zero.
        g_now = at_ms(c.clock_ms);
        auto report = telemetry::run_send_pass(e.dir.path(), e.options());
        EXPECT_EQ(report.outcome, PassOutcome::Finished);
        // An event dropped for its age counts as finished too; only the number of requests tells
        // it from a posted one.
        EXPECT_EQ(report.finished, 1u);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(e.server.requests(k_path).size(), c.posted ? 1u : 0u);
    }

    // Too old is dropped even when nothing answers.
    Endpoint offline;
    // Eight days is past the limit, so the pass finishes the event without needing the endpoint. A
    // younger event would be kept, as its post fails.
    const fs::path old = offline.queue(1, now - 8 * k_day_ms);
    g_now = at_ms(static_cast<std::int64_t>(now));
    auto options = offline.options();
    options.endpoint = "http://127.0.0.1:1/api/launcher-telemetry";
    EXPECT_EQ(telemetry::run_send_pass(offline.dir.path(), options).finished, 1u);
    EXPECT_FALSE(fs::exists(old));
}

TEST(TelemetrySender, KeptEventsArePostedFirstAgainAtLaterTicks) {
    Endpoint e;
    // A 500 keeps the event queued, so the 50 ms ticks post the same one over and over.
    e.server.script(std::string(k_path), Response{500, "down"});
    auto options = e.options();
    options.interval = 50ms;
    e.queue(1, 1'700'000'000'000);
    std::jthread sender([&](std::stop_token stop) {
        telemetry::run_telemetry_sender(e.dir.path(), true, options, stop);
    });
    for (int i = 0; i < 3000 && e.server.requests(k_path).size() < 3; ++i)
        std::this_thread::sleep_for(5ms);
    sender.request_stop();
    sender.join();
    auto requests = e.server.requests(k_path);
    ASSERT_GE(requests.size(), 3u);
    // Equal bodies show that a retry sends the same event, id included, and not a new one.
    for (const auto& r : requests) EXPECT_EQ(r.body, requests[0].body);
    EXPECT_TRUE(fs::exists(e.dir / "first-open.sent"));  // known install: marker only
}

TEST(TelemetrySender, APassOfAnotherProcessIsSkippedAndNothingIsPostedTwice) {
    Endpoint e;
    Response slow{204, ""};
    // Three events at 1000 ms each keep the first process in its pass for about three seconds, so
    // a start 300 ms later falls well inside it. The delay stays under the 4000 ms limit, so each
    // answer still counts.
    slow.head_delay = 1000ms;
    e.server.script(std::string(k_path), slow);
    for (int i = 1; i <= 3; ++i) e.queue(i, 1'700'000'000'000 + i);
    const auto options = e.options();
    const fs::path folder = e.dir.path();
    // The children are separate processes and share only the queue folder and the server. What a
    // pass reports reaches the parent as the returned integer.
    auto statuses = testing::run_in_children(2, [&](std::size_t index) {
        // The second process starts its pass while the first is in its own.
        if (index == 1) std::this_thread::sleep_for(300ms);
        return static_cast<int>(telemetry::run_send_pass(folder, options).outcome);
    });
    // A multiset ignores order, so the test holds whichever child gets to run the pass.
    std::multiset<int> outcomes(statuses.begin(), statuses.end());
    EXPECT_EQ(outcomes, (std::multiset<int>{static_cast<int>(PassOutcome::Skipped),
                                            static_cast<int>(PassOutcome::Finished)}));
    auto requests = e.server.requests(k_path);
    ASSERT_EQ(requests.size(), 3u);
    std::set<std::string> bodies;
    for (const auto& r : requests) bodies.insert(r.body);
    // Three requests with three different bodies mean that each event was posted exactly once.
    EXPECT_EQ(bodies.size(), 3u);
}

}  // namespace
}  // namespace tirnel::test
