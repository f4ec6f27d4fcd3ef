#pragma once
// SyncRuns: the start_sync calls that are dispatched and not finished, each
// with a cancel flag of its own. A run is made when its start_sync is
// dispatched, before it waits for a lane or the install lock, so a Cancel
// that comes meanwhile is kept; and since no run shares its flag, no other
// start_sync, busy or in another folder, can clear it.
//
// A page that goes away (its web process ended) leaves its syncs running;
// the shell cancels them before it shows a fresh page (cancel_all_then), and
// a start_sync of the fresh page waits for a cancelled run in its folder to
// end instead of failing on that run's install lock
// (wait_for_cancelled_runs). Every member is safe from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "patcher/error.hpp"

namespace tirnel::launcher {

class SyncRuns {
    struct Book;

  public:
    // One dispatched start_sync. It is active from begin_run until the last
    // reference to it is gone: the command's job keeps one until it has run,
    // or has been dropped unrun.
    class Run {
      public:
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // This run's cancel request: raised by cancel_all, read by the sync.
        std::atomic<bool> cancel{false};

      private:
        friend class SyncRuns;
        Run(std::shared_ptr<Book> book, std::uint64_t number);

        const std::shared_ptr<Book> m_book;
        const std::uint64_t m_number;  // dispatch order
        // The install folder, once the run has taken its configuration
        // snapshot; guarded by the book's mutex.
        std::optional<std::filesystem::path> m_folder;
    };

    SyncRuns();
    SyncRuns(const SyncRuns&) = delete;
    SyncRuns& operator=(const SyncRuns&) = delete;

    // A new, uncancelled run.
    std::shared_ptr<Run> begin_run();

    // Raises the flag of every active run; with none active, does nothing.
    void cancel_all();

    // Raises the flag of every active run and calls ended once each of those
    // runs has ended (runs begun afterwards are not waited for): at once, on
    // this thread, when none is active; else on the thread that ends the
    // last of them, outside every lock of this object.
    void cancel_all_then(std::function<void()> ended);

    // Called by run before it tries the install lock of folder: waits while
    // a run dispatched before it, in the same folder (same_install_folder),
    // is cancelled and has not ended; such a run holds or will soon take
    // that lock, and stops at its next cancel check. A run that is not
    // cancelled is not waited for: its busy lock is the caller's answer.
    // Fails with Cancelled, at once, when run's own flag is raised before or
    // during a wait; with nothing to wait for, returns whatever the flag says.
    patcher::Result<void> wait_for_cancelled_runs(Run& run, const std::filesystem::path& folder);

    std::size_t active() const;
    // Runs waiting in wait_for_cancelled_runs.
    std::size_t waiting() const;

  private:
    const std::shared_ptr<Book> m_book;
};

}  // namespace tirnel::launcher
