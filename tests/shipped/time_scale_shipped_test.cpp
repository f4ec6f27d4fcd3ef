#include <cstdlib>

#include <gtest/gtest.h>

#include "patcher/time_scale.hpp"

namespace tirnel::patcher {
namespace {

using namespace std::chrono_literals;

// The variable is read on first use, so it is set before anything asks.
TEST(ShippedBuild, IgnoresTheTimeScaleVariable) {
    ASSERT_EQ(::setenv("TIRNEL_TEST_TIME_SCALE", "0.01", 1), 0);
    EXPECT_EQ(time_scale(), 1.0);
    EXPECT_EQ(scaled(30s), 30s);
}

}  // namespace
}  // namespace tirnel::patcher
