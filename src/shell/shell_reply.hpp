#pragma once
// The answer channel of one page call (internal to the shell).

#include <atomic>

#include "shell/shell.hpp"

namespace tirnel::shell {

// Hands the answer to the event thread; the first of ok or fail wins.
class Shell::Reply : public launcher::CallReply {
  public:
    Reply(Backend* backend, std::uint64_t id, Respond respond)
        : m_backend(backend), m_id(id), m_respond(std::move(respond)) {}

    void ok(std::string value_json) override { finish(true, std::move(value_json)); }
    void fail(std::string error_json) override { finish(false, std::move(error_json)); }
    void fail_text(std::string_view text) { fail(json_string(text)); }

  private:
    void finish(bool ok, std::string value) {
        if (m_done.exchange(true)) return;
        std::string body = answer_json(m_id, ok, value);
        m_backend->post([respond = std::move(m_respond), body = std::move(body)]() mutable {
            respond(200, std::move(body));
        });
    }

    Backend* m_backend;
    std::uint64_t m_id;
    Respond m_respond;
    std::atomic<bool> m_done{false};
};

}  // namespace tirnel::shell
