#include "shell/update_flight.hpp"

#include "shell/channel.hpp"

namespace tirnel::shell {

namespace {

std::string started_message(std::optional<std::uint64_t> length) {
    return "{\"event\":\"Started\",\"data\":{\"contentLength\":" +
           (length ? std::to_string(*length) : "null") + "}}";
}
std::string progress_message(std::uint64_t bytes) {
    return "{\"event\":\"Progress\",\"data\":{\"chunkLength\":" + std::to_string(bytes) + "}}";
}
constexpr std::string_view k_finished_message = "{\"event\":\"Finished\"}";

}  // namespace

std::optional<UpdateDescriptor> UpdateInFlight::update() const {
    std::lock_guard lock(m_mutex);
    if (!m_install) return std::nullopt;
    return m_install->update;
}

bool UpdateInFlight::join(const UpdateDescriptor& update, PageChannel events,
                          std::shared_ptr<launcher::CallReply> reply) {
    std::lock_guard lock(m_mutex);
    if (!m_install) {
        m_install = Install{.update = update, .callers = {{events, std::move(reply)}}};
        return true;
    }
    // Under the lock: the install's next report cannot come before this replay.
    Install& install = *m_install;
    if (install.started) m_send(events, started_message(install.content_length));
    if (install.received > 0) m_send(events, progress_message(install.received));
    if (install.finished) m_send(events, std::string(k_finished_message));
    if (!install.installed) install.callers.push_back({events, std::move(reply)});
    return false;
}

void UpdateInFlight::send_all(const std::string& message) {
    for (const auto& caller : m_install->callers) m_send(caller.events, message);
}

void UpdateInFlight::started(std::optional<std::uint64_t> content_length) {
    std::lock_guard lock(m_mutex);
    if (!m_install) return;
    m_install->started = true;
    m_install->content_length = content_length;
    send_all(started_message(content_length));
}

void UpdateInFlight::progress(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    if (!m_install) return;
    m_install->received += bytes;
    send_all(progress_message(bytes));
}

void UpdateInFlight::finished() {
    std::lock_guard lock(m_mutex);
    if (!m_install) return;
    m_install->finished = true;
    send_all(std::string(k_finished_message));
}

void UpdateInFlight::failed(std::string_view text) {
    std::vector<Caller> callers;
    {
        std::lock_guard lock(m_mutex);
        if (!m_install) return;
        callers = std::move(m_install->callers);
        m_install.reset();
    }
    for (const auto& caller : callers) caller.reply->fail(json_string(text));
}

void UpdateInFlight::installed() {
    std::vector<Caller> callers;
    {
        std::lock_guard lock(m_mutex);
        if (!m_install) return;
        m_install->installed = true;
        callers = std::move(m_install->callers);
        m_install->callers.clear();
    }
    for (const auto& caller : callers) caller.reply->ok("null");
}

}  // namespace tirnel::shell
