#pragma once
// The answer channel of one page call (internal to the shell).

#include <atomic>

#include "shell/shell.hpp"

namespace tirnel::shell {

// Hands the answer to the event thread; the first of ok or fail wins.
class Shell::Reply : public launcher::CallReply {
  public:
    Reply(BackendLink link, std::uint64_t id, Respond respond)
        : m_link(std::move(link)), m_id(id), m_respond(std::move(respond)) {}

    void ok(std::string value_json) override { finish(true, std::move(value_json)); }
    void fail(std::string error_json) override { finish(false, std::move(error_json)); }
    void fail_text(std::string_view text) { fail(json_string(text)); }

  private:
    void finish(bool ok, std::string value) {
        if (m_done.exchange(true)) return;
        std::string body = answer_json(m_id, ok, value);
        // An answer given after the window has gone is dropped with it.
        m_link.post([respond = std::move(m_respond), body = std::move(body)](Backend&) mutable {
            respond(200, std::move(body));
        });
    }

    BackendLink m_link;
    std::uint64_t m_id;
    Respond m_respond;
    std::atomic<bool> m_done{false};
};

}  // namespace tirnel::shell
