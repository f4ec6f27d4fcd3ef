#include "shell/web_process_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tirnel::shell {
namespace {

using namespace std::chrono_literals;
using AfterEnd = WebProcessWatch::AfterEnd;
const auto t0 = WebProcessWatch::Clock::time_point{} + 1000h;

TEST(WebProcessWatch, ThirdEndWithinAMinuteStops) {
    const struct {
        const char* name;
        std::vector<std::chrono::milliseconds> ends;  // after t0
        AfterEnd last;
    } cases[] = {
        {"one end", {0s}, AfterEnd::reload},
        {"two ends at once", {0s, 0s}, AfterEnd::reload},
        {"three at once", {0s, 0s, 0s}, AfterEnd::stop},
        {"three within 59.999 s", {0s, 30s, 59999ms}, AfterEnd::stop},
        {"the first a minute before the third", {0s, 30s, 60s}, AfterEnd::reload},
        {"a slow series never stops", {0s, 40s, 80s, 120s, 160s}, AfterEnd::reload},
        {"three close after a slow series", {0s, 70s, 140s, 150s, 160s}, AfterEnd::stop},
        {"a pair, a pause, a pair", {0s, 1s, 70s, 71s}, AfterEnd::reload},
    };
    for (const auto& c : cases) {
        WebProcessWatch watch;
        AfterEnd last = AfterEnd::reload;
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            last = watch.ended(t0 + c.ends[i]);
            if (i + 1 < c.ends.size()) {
                EXPECT_EQ(last, AfterEnd::reload) << c.name << ", end " << i;
            }
        }
        EXPECT_EQ(last, c.last) << c.name;
    }
}

TEST(WebProcessWatch, HungOnlyAfterTheLimitOfUnbrokenSilence) {
    const auto limit = WebProcessWatch::k_hang_limit;
    // What the engine reports (silent, answers) and what the shell's pings
    // meet (ping, pong), each at a time after t0.
    enum Kind { silent, answers, ping, pong };
    const struct {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, Kind>> events;
        std::chrono::milliseconds now;
        bool hung;
    } cases[] = {
        {"nothing heard of", {}, limit * 2, false},
        {"the engine says it answers", {{0s, answers}}, limit * 2, false},
        {"silent just short of the limit", {{0s, silent}}, limit - 1ms, false},
        {"silent for the limit", {{0s, silent}}, limit, true},
        {"silence counted from its first report", {{0s, silent}, {limit / 2, silent}}, limit, true},
        {"answered again", {{0s, silent}, {1s, answers}}, limit * 2, false},
        {"silent again after answering",
         {{0s, silent}, {1s, answers}, {2s, silent}},
         limit + 1s,
         false},
        {"a ping answered", {{0s, ping}, {10ms, pong}}, limit * 2, false},
        {"a ping unanswered short of the limit", {{0s, ping}}, limit - 1ms, false},
        {"a ping unanswered for the limit", {{0s, ping}}, limit, true},
        {"later pings wait for the first", {{0s, ping}, {2s, ping}, {4s, ping}}, limit, true},
        {"a ping answered, the next not", {{0s, ping}, {1s, pong}, {2s, ping}}, limit + 2s, true},
        // The engine's all-clear says nothing of the ping still out.
        {"unanswered while the engine says it answers", {{0s, ping}, {1s, answers}}, limit, true},
        {"answered while the engine says it is silent",
         {{0s, silent}, {1s, ping}, {2s, pong}},
         limit,
         true},
    };
    for (const auto& c : cases) {
        WebProcessWatch watch;
        for (const auto& [at, kind] : c.events) {
            if (kind == silent || kind == answers) watch.set_responsive(kind == answers, t0 + at);
            if (kind == ping) watch.start_ping(t0 + at);
            if (kind == pong) watch.ping_answered();
        }
        EXPECT_EQ(watch.hung(t0 + c.now), c.hung) << c.name;
    }
}

TEST(WebProcessWatch, OnePingAtATime) {
    WebProcessWatch watch;
    EXPECT_TRUE(watch.start_ping(t0));
    EXPECT_FALSE(watch.start_ping(t0 + 2s));
    watch.ping_answered();
    EXPECT_TRUE(watch.start_ping(t0 + 4s));
}

TEST(WebProcessWatch, AnEndedProcessIsNoLongerSilentAndAHangStopsTheFraming) {
    WebProcessWatch watch;
    EXPECT_TRUE(watch.site_framed());
    watch.set_responsive(false, t0);
    watch.start_ping(t0);
    ASSERT_TRUE(watch.hung(t0 + WebProcessWatch::k_hang_limit));
    watch.ending_hung();
    EXPECT_EQ(watch.ended(t0 + WebProcessWatch::k_hang_limit), AfterEnd::reload);
    EXPECT_FALSE(watch.hung(t0 + WebProcessWatch::k_hang_limit * 3));
    EXPECT_TRUE(watch.start_ping(t0 + WebProcessWatch::k_hang_limit));
    EXPECT_FALSE(watch.site_framed());
}

}  // namespace
}  // namespace tirnel::shell
