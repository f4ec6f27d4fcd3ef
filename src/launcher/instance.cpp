/*
 * Claims the data folder by locking a file in it, and alternates between asking the current holder
 * and retrying until the patience runs out. Only a busy lock leads to waiting; any other failure
 * returns at once as unavailable.
 */
#include "launcher/instance.hpp"

#include <algorithm>
#include <thread>

namespace tirnel::launcher {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

InstanceClaim unavailable(platform::IoError error) {
    return {.outcome = InstanceClaim::Outcome::unavailable, .error = std::move(error)};
}

}  // namespace

InstanceClaim claim_instance(const std::filesystem::path& data_dir, const HandOver& hand_over,
                             milliseconds patience, milliseconds poll) {
    if (auto made = platform::create_dirs(data_dir); !made) return unavailable(made.error());
    auto file = platform::open_lock_file(data_dir / k_instance_lock_file);
    if (!file) return unavailable(file.error());
    InstanceId id;
    // A failed identity query does not stop the claim; id then keeps its default value.
    if (auto identity = platform::file_identity(*file)) id = *identity;

    auto locked = platform::lock_exclusive_nowait(*file);
    const auto deadline = Clock::now() + patience;
    while (!locked) {
        if (!platform::is_lock_busy(locked.error())) return unavailable(locked.error());
        const auto left = std::max(
            milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
        // With patience 0 and poll 100 ms, left is 0 but the holder still gets 100 ms to answer.
        // An empty hand_over just waits.
        if (hand_over && hand_over(id, std::max(left, poll)))
            return {.outcome = InstanceClaim::Outcome::handed_over};
        // Checked after the ask, so even zero patience asks once.
        if (Clock::now() >= deadline) return {.outcome = InstanceClaim::Outcome::busy};
        std::this_thread::sleep_for(std::min(poll, left));
        locked = platform::lock_exclusive_nowait(*file);
    }
    return {.outcome = InstanceClaim::Outcome::held, .lock = InstanceLock(std::move(*file), id)};
}

}  // namespace tirnel::launcher
