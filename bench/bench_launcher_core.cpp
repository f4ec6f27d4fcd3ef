// The launcher core's command path without a window.
//
//   bench_launcher_core profile DATA_DIR CALLS THREADS
//       CALLS get_graphics_profile calls from THREADS threads through
//       invoke_handler; prints "calls_per_second N wrong W".
//   bench_launcher_core state PATCH_URL INSTALL_DIR DATA_DIR REPS
//       get_install_state REPS times; prints "median_ms M reply R".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/commands.hpp"

using namespace tirnel;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the window so that commands can run: events and exit requests are dropped, and
// opening a folder reports success.
class NoWindow final : public launcher::AppWindow {
  public:
    void emit(std::string_view, std::string) override {}
    void exit(int) override {}
    patcher::Result<void> open_folder(const std::filesystem::path&) override { return {}; }
};

// Counts answers; the last one kept for a look.
struct Tally {
    // Guards the counters and the last text, which replies may change from several threads.
    std::mutex mutex;
    std::condition_variable done;
    std::size_t answered = 0, wrong = 0;
    std::string last;
};

// Serves one call and adds one answer to the Tally, whichever way the call ends. It keeps only a
// reference, so the Tally has to outlive it. An empty expected text accepts any successful value.
class CountingReply final : public launcher::CallReply {
  public:
    CountingReply(Tally& tally, std::string expected)
        : m_tally(tally), m_expected(std::move(expected)) {}
    void ok(std::string value) override {
        finish(value == m_expected || m_expected.empty(), value);
    }
    // A failure counts as wrong even when no particular answer is expected.
    void fail(std::string value) override { finish(false, value); }

  private:
    // Takes the text by reference so that it can be moved into the Tally; the comparison with the
    // expected text is already done by then.
    void finish(bool right, std::string& value) {
        {
            std::lock_guard lock(m_tally.mutex);
            ++m_tally.answered;
            if (!right) ++m_tally.wrong;
            m_tally.last = std::move(value);
        }
        m_tally.done.notify_all();
    }
    Tally& m_tally;
    std::string m_expected;
};

// Measures throughput from before the first thread starts until the last answer is counted, so the
// cost of starting threads is included. Any reply but the JSON string "high" makes the exit status
// 1.
int profile(const std::filesystem::path& data_dir, std::size_t calls, std::size_t threads) {
    auto state = std::make_shared<launcher::AppState>(
        patcher::LauncherConfig{"http://127.0.0.1:1/v2", data_dir / "game", data_dir},
        std::nullopt);
    auto app = std::make_shared<NoWindow>();
    launcher::TaskRuntime runtime;
    Tally tally;
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            // The threads share the calls by stride: with 10 calls and 4 threads, thread 0 makes
            // calls 0, 4 and 8 and thread 3 makes 3 and 7, so none is made twice or left out.
            for (std::size_t i = t; i < calls; i += threads) {
                launcher::invoke_handler(state, app, runtime, "get_graphics_profile", "{}",
                                         std::make_shared<CountingReply>(tally, "\"high\""));
            }
        });
    }
    // Joining shows only that the calls were made; the wait below is for their answers, which need
    // not arrive before invoke_handler returns.
    for (auto& c : callers) c.join();
    std::unique_lock lock(tally.mutex);
    tally.done.wait(lock, [&] { return tally.answered == calls; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("calls_per_second %.0f wrong %zu\n", calls / seconds, tally.wrong);
    return tally.wrong == 0 ? 0 : 1;
}

// Measures latency: each call is answered before the next one starts, so the times do not overlap
// and the last text kept is that of the final repetition.
int install_state(const std::string& url, const std::filesystem::path& install,
                  const std::filesystem::path& data_dir, int reps) {
    auto state = std::make_shared<launcher::AppState>(
        patcher::LauncherConfig{url, install, data_dir}, std::nullopt);
    auto app = std::make_shared<NoWindow>();
    launcher::TaskRuntime runtime;
    std::vector<double> ms;
    Tally tally;
    for (int r = 0; r < reps; ++r) {
        const auto start = Clock::now();
        launcher::invoke_handler(state, app, runtime, "get_install_state", "{}",
                                 std::make_shared<CountingReply>(tally, ""));
        // The lock lasts only to the end of this pass, since the next reply needs the mutex to
        // count itself.
        std::unique_lock lock(tally.mutex);
        // The count runs on over all repetitions, so pass r waits for r + 1 answers.
        tally.done.wait(lock, [&] { return tally.answered == static_cast<std::size_t>(r + 1); });
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With an even number of repetitions this is the upper of the two middle times, for example
    // the third smallest of 4.
    std::printf("median_ms %.1f reply %s\n", ms[ms.size() / 2], tally.last.c_str());
    return tally.wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    // The sizes include the mode word: three values follow "profile" and four follow "state".
    // Anything else ends with the usage text and status 2, apart from the 1 that reports wrong
    // answers.
    if (a.size() == 4 && a[0] == "profile")
        return profile(a[1], std::stoul(a[2]), std::stoul(a[3]));
    if (a.size() == 5 && a[0] == "state") return install_state(a[1], a[2], a[3], std::stoi(a[4]));
    std::fprintf(stderr,
                 "usage: bench_launcher_core profile DATA_DIR CALLS THREADS | state URL INSTALL "
                 "DATA_DIR REPS\n");
    return 2;
}
