#pragma once
// run_locked_sync: the one door through which both programs run a sync. Holds
// the install lock for the whole run, applies the release version rule and,
// when given install events (the launcher with telemetry on), records the
// start and end of a first install.

#include <atomic>
#include <string_view>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/install_events.hpp"
#include "patcher/progress.hpp"

namespace tirnel::patcher {

// Returns sync_release's summary or error once the lock has been released.
// A busy lock fails at once with acquire_install_lock's error; a version that
// breaks the rule fails with "invalid release version" after the lock was
// taken. cancel belongs to this run alone and is only read here, never
// cleared: one raised before the lock was taken stops the run at its first
// check.
// events may be null (the release tool); its failures never reach here.
Result<SyncSummary> run_locked_sync(const LauncherConfig& config, std::string_view version,
                                    std::atomic<bool>& cancel, bool force_verify,
                                    InstallEvents* events, ProgressSink sink);

}  // namespace tirnel::patcher
