#include "shell/web_process_watch.hpp"

namespace tirnel::shell {

void WebProcessWatch::set_responsive(bool responsive, Clock::time_point at) {
    if (responsive) {
        m_silent_since.reset();
    } else if (!m_silent_since) {
        m_silent_since = at;
    }
}

bool WebProcessWatch::start_ping(Clock::time_point at) {
    if (m_ping_since) return false;
    m_ping_since = at;
    return true;
}

bool WebProcessWatch::hung(Clock::time_point now) const {
    const auto silent_for = [now](const std::optional<Clock::time_point>& since) {
        return since && now - *since >= k_hang_limit;
    };
    return silent_for(m_silent_since) || silent_for(m_ping_since);
}

WebProcessWatch::AfterEnd WebProcessWatch::ended(Clock::time_point at) {
    // The next process starts out answering.
    m_silent_since.reset();
    m_ping_since.reset();
    while (!m_ends.empty() && at - m_ends.front() >= k_end_window) m_ends.pop_front();
    m_ends.push_back(at);
    return static_cast<int>(m_ends.size()) >= k_fatal_ends ? AfterEnd::stop : AfterEnd::reload;
}

}  // namespace tirnel::shell
