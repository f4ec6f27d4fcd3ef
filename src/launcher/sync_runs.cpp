#include "launcher/sync_runs.hpp"

#include <algorithm>

#include "launcher/command_bodies.hpp"

namespace tirnel::launcher {

// What the runs share with SyncRuns: they outlive neither, but each run
// takes itself out of the book when it ends.
struct SyncRuns::Book {
    // A cancel_all_then waiting for the runs numbered below `before`.
    struct Watch {
        std::uint64_t before;
        std::function<void()> ended;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;  // a run ended or a flag was raised
    std::vector<Run*> runs;           // active runs, in dispatch order
    std::vector<Watch> watches;
    std::uint64_t next = 0;
    std::size_t waiting = 0;

    void raise_all() {
        for (Run* run : runs) run->cancel.exchange(true);
        changed.notify_all();
    }
    bool any_before(std::uint64_t number) const {
        return std::any_of(runs.begin(), runs.end(),
                           [number](const Run* run) { return run->m_number < number; });
    }
};

SyncRuns::Run::Run(std::shared_ptr<Book> book, std::uint64_t number)
    : m_book(std::move(book)), m_number(number) {}

SyncRuns::Run::~Run() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_book->mutex);
        std::erase(m_book->runs, this);
        std::erase_if(m_book->watches, [&](Book::Watch& watch) {
            if (m_book->any_before(watch.before)) return false;
            due.push_back(std::move(watch.ended));
            return true;
        });
        m_book->changed.notify_all();
    }
    for (auto& ended : due) ended();
}

SyncRuns::SyncRuns() : m_book(std::make_shared<Book>()) {}

std::shared_ptr<SyncRuns::Run> SyncRuns::begin_run() {
    std::lock_guard lock(m_book->mutex);
    // Not make_shared: the constructor is SyncRuns' own.
    std::shared_ptr<Run> run(new Run(m_book, m_book->next++));
    m_book->runs.push_back(run.get());
    return run;
}

void SyncRuns::cancel_all() {
    std::lock_guard lock(m_book->mutex);
    m_book->raise_all();
}

void SyncRuns::cancel_all_then(std::function<void()> ended) {
    {
        std::lock_guard lock(m_book->mutex);
        m_book->raise_all();
        if (!m_book->runs.empty()) {
            m_book->watches.push_back({m_book->next, std::move(ended)});
            return;
        }
    }
    ended();
}

patcher::Result<void> SyncRuns::wait_for_cancelled_runs(Run& run,
                                                        const std::filesystem::path& folder) {
    std::unique_lock lock(m_book->mutex);
    run.m_folder = folder;
    const auto blocked = [&] {
        return std::any_of(m_book->runs.begin(), m_book->runs.end(), [&](const Run* earlier) {
            return earlier->m_number < run.m_number && earlier->m_folder &&
                   earlier->cancel.load() && same_install_folder(*earlier->m_folder, folder);
        });
    };
    // Nothing to wait for: the run goes on as it would have, whatever its
    // flag says (the sync's own checks see it).
    if (!blocked()) return {};
    ++m_book->waiting;
    m_book->changed.wait(lock, [&] { return run.cancel.load() || !blocked(); });
    --m_book->waiting;
    if (run.cancel.load()) return std::unexpected(patcher::PatchError::cancelled());
    return {};
}

std::size_t SyncRuns::active() const {
    std::lock_guard lock(m_book->mutex);
    return m_book->runs.size();
}

std::size_t SyncRuns::waiting() const {
    std::lock_guard lock(m_book->mutex);
    return m_book->waiting;
}

}  // namespace tirnel::launcher
