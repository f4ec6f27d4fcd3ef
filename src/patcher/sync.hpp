#pragma once
// sync_release: brings one install folder to one release. Resumes an update
// recorded in pending.json, reuses chunks from the chunk cache and from
// installed files, downloads the rest, rebuilds changed files in staging,
// checks them, swaps them in with backups, and writes the local manifest and
// the verification cache. Every failure leaves a state the next run resumes.
//
// The caller holds the install lock (run_locked_sync). Runs on the calling
// thread; the sink is only ever called from it, one record at a time.

#include <atomic>
#include <string_view>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/progress.hpp"

namespace tirnel::patcher {

// cancel may be set by another thread at any time; the run then ends with
// Cancelled at its next check, except once finalising has begun.
Result<SyncSummary> sync_release(const LauncherConfig& config, std::string_view version,
                                 std::atomic<bool>& cancel, bool force_verify, ProgressSink sink);

}  // namespace tirnel::patcher
