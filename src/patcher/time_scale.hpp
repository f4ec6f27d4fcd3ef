#pragma once
// A test-only factor on the engine's waits and limits (back-off waits, the
// read-stall limit, the JSON request limit), so that tests of retries run in
// seconds. Shipped behaviour uses factor 1. The factor comes from
// set_time_scale_for_tests, else, in builds with the test hooks only, from
// TIRNEL_TEST_TIME_SCALE (read once, on first use; a value outside (0, 1] is
// ignored), else 1.

#include <chrono>

namespace tirnel::patcher {

double time_scale();
// Thread-safe; takes effect for waits and requests that start afterwards.
void set_time_scale_for_tests(double factor);
// d times the factor, at least 1 ms when d is positive.
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

}  // namespace tirnel::patcher
