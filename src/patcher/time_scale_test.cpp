#include "patcher/time_scale.hpp"

#include <gtest/gtest.h>

namespace tirnel::patcher {
namespace {

using namespace std::chrono_literals;

TEST(TimeScale, ScalesWaitsAndLimits) {
    set_time_scale_for_tests(0.01);
    EXPECT_EQ(scaled(30s), 300ms);
    EXPECT_EQ(scaled(500ms), 5ms);
    EXPECT_EQ(scaled(10ms), 1ms);  // never below a millisecond
    EXPECT_EQ(scaled(0ms), 0ms);
    set_time_scale_for_tests(-3.0);  // nonsense restores the shipped values
    EXPECT_EQ(scaled(30s), 30s);
    set_time_scale_for_tests(1.0);
    EXPECT_EQ(scaled(15s), 15s);
}

}  // namespace
}  // namespace tirnel::patcher
