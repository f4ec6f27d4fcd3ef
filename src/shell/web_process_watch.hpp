#pragma once
// The rules for the web process that shows the page, apart from the window:
// when a process that stopped answering is ended, what follows the end of a
// process, and whether the page may still frame the maker's site.

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

namespace tirnel::shell {

class WebProcessWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // How long the process may go without answering before the shell ends it.
    static constexpr std::chrono::seconds k_hang_limit{8};
    // How often the shell asks the process for a sign of life: the web
    // engine's own report needs input sent to the page, and a mouse moved
    // over the window is enough to keep it from ever coming.
    static constexpr std::chrono::seconds k_ping_interval{2};
    // How long a fresh page waits, after an end of the process, for the work
    // that the old page started to stop (a cancelled sync stops within a
    // tenth of a second in most of its phases).
    static constexpr std::chrono::seconds k_work_stop_limit{5};
    // The process ending this many times within k_end_window is a fatal stop.
    static constexpr int k_fatal_ends = 3;
    static constexpr std::chrono::seconds k_end_window{60};
    static constexpr std::string_view k_fatal_message =
        "the web view's process ended 3 times within a minute";

    enum class AfterEnd { reload, stop };

    // The web engine's report at `at`: the process answers, or stopped.
    void set_responsive(bool responsive, Clock::time_point at);
    // The shell's own question to the process, and its answer: start_ping
    // is false (send nothing) while an earlier ping waits for its answer.
    bool start_ping(Clock::time_point at);
    void ping_answered() { m_ping_since.reset(); }
    // True when, at now, the engine has reported silence, or a ping has gone
    // unanswered, for k_hang_limit.
    bool hung(Clock::time_point now) const;
    // The shell is ending a hung process: the site's page, which shares the
    // process, may have hung it, so the page frames the site no more.
    void ending_hung() { m_site_framed = false; }
    bool site_framed() const { return m_site_framed; }
    // The process ended at `at`, whatever ended it (the shell's own end of a
    // hung process too): load the page again, or stop when this is the
    // k_fatal_ends-th end within k_end_window.
    AfterEnd ended(Clock::time_point at);

  private:
    std::optional<Clock::time_point> m_silent_since;
    std::optional<Clock::time_point> m_ping_since;
    std::deque<Clock::time_point> m_ends;
    bool m_site_framed = true;
};

}  // namespace tirnel::shell
