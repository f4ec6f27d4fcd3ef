#pragma once
// One launcher per data folder. What decides is an exclusive lock on
// "launcher.lock" in the data folder, held for the life of the process: the
// system releases it at any end, a crash or a kill too, so nothing stale can
// ever refuse a start. A start that finds the lock held asks its holder,
// through the platform's own channel, to bring its window forward, and ends;
// while nobody takes the hand-over (the holder is ending, or cannot be
// reached) it waits a few seconds for the lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/platform.hpp"

namespace tirnel::launcher {

inline constexpr char k_instance_lock_file[] = "launcher.lock";

// Names one lock file, whatever path it was opened by: a running launcher
// tells a start of its own data folder from one of another by it.
using InstanceId = platform::FileIdentity;

// The lock while held. Move-only; released when destroyed or when the process
// ends (the launcher keeps it until then).
class InstanceLock {
  public:
    InstanceLock(platform::File file, InstanceId id) : m_file(std::move(file)), m_id(id) {}
    const InstanceId& id() const { return m_id; }

  private:
    platform::File m_file;
    InstanceId m_id;
};

// Asks the launcher that holds the lock `id` to bring its window forward,
// waiting at most `wait` for its answer. True only when it has done so; false
// when nobody answers, or the answer is that it is ending or that it is the
// launcher of another data folder.
using HandOver = std::function<bool(const InstanceId& id, std::chrono::milliseconds wait)>;

struct InstanceClaim {
    enum class Outcome {
        held,         // this process is the launcher of the data folder: `lock`
        handed_over,  // the holder brought its window forward: end with status 0
        busy,         // still held when patience ran out, nobody took the hand-over
        unavailable,  // the lock cannot be taken at all (`error`): go on without it
    };
    Outcome outcome = Outcome::unavailable;
    std::optional<InstanceLock> lock;
    std::optional<platform::IoError> error;
};

// Creates data_dir when missing and takes the lock on its lock file (created
// when missing, never truncated: a second start changes no file). When
// another holds it: asks hand_over, then tries the lock again, once every
// `poll`, until `patience` has passed since the first refusal. Runs on the
// caller's thread and blocks it while it waits.
InstanceClaim claim_instance(const std::filesystem::path& data_dir, const HandOver& hand_over,
                             std::chrono::milliseconds patience,
                             std::chrono::milliseconds poll = std::chrono::milliseconds(100));

}  // namespace tirnel::launcher
