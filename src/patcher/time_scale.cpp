/*
 * Keeps one process-wide factor in an atomic, filled from the environment on first use and read
 * afresh by scaled on each call, so a new factor leaves durations already computed as they are.
 */
#include "patcher/time_scale.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "patcher/test_hooks.hpp"

namespace tirnel::patcher {
namespace {

// A shipped build never lets its environment shorten a wait or a limit.
double from_environment() {
    const char* text = test_switch("TIRNEL_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // end == text means no number was read, as with "abc"; a leftover character, as in "0.5s", is
    // refused as well.
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 1.0) {
        return 1.0;
    }
    return value;
}

std::atomic<double>& factor() {
    static std::atomic<double> value{from_environment()};
    return value;
}

}  // namespace

double time_scale() {
    return factor().load(std::memory_order_relaxed);
}

void set_time_scale_for_tests(double value) {
    if (!std::isfinite(value) || value <= 0.0) value = 1.0;
    factor().store(value, std::memory_order_relaxed);
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
    double f = time_scale();
    if (f == 1.0 || d.count() <= 0) return d;
    auto ms = static_cast<long long>(std::llround(static_cast<double>(d.count()) * f));
    // 10 ms at 0.01 is 0.1, which rounds to 0 and is raised to 1.
    return std::chrono::milliseconds(ms < 1 ? 1 : ms);
}

}  // namespace tirnel::patcher
