#pragma once
// The telemetry sender: records the first open, then every 15 s posts the
// queued events to the telemetry endpoint, one at a time in queue order, and
// removes those the endpoint took (204) or refused for good (400) and those
// older than seven days. Best effort: nothing is reported or logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "telemetry/event.hpp"

namespace tirnel::telemetry {

inline constexpr std::uint64_t k_max_event_age_ms = 604'800'000;
inline constexpr char k_send_lock_file[] = "send.lock";

struct SenderOptions {
    std::string endpoint;                        // POST target
    std::chrono::milliseconds interval{15'000};  // between pass starts; the first at once
    std::chrono::milliseconds timeout{4'000};    // total limit of one post
    Clock clock = system_now;                    // the age rule's clock
};

// The built-in endpoint, a 15 s interval, a 4 s limit and the system clock.
// Builds with the test hooks take TIRNEL_TEST_TELEMETRY_URL as the endpoint
// and apply the test time scale to the interval and the limit.
SenderOptions default_sender_options();

// What one pass did, for tests.
enum class PassOutcome { Skipped, Finished, Stopped };
struct PassReport {
    PassOutcome outcome = PassOutcome::Skipped;
    std::size_t posted = 0;    // posts that got an answer
    std::size_t finished = 0;  // events removed (taken, refused or too old)
};

// One pass over folder under "send.lock" (skipped when busy or unopenable).
PassReport run_send_pass(const std::filesystem::path& folder, const SenderOptions& options);

// The task body: record_first_open, then a pass at every tick until stop is
// requested (never, in the launcher). Missed ticks are made up, one pass each.
void run_telemetry_sender(const std::filesystem::path& folder, bool known_install,
                          const SenderOptions& options, std::stop_token stop);

// Starts the sender on a thread of its own with the default options. The
// launcher detaches it; tests request a stop and join.
std::jthread start_telemetry_sender(std::filesystem::path folder, bool known_install);

}  // namespace tirnel::telemetry
