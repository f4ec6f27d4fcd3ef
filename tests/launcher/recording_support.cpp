/*
 * Records what a launcher core does to its window and its replies, and publishes small releases
 * over loopback HTTP for it to fetch. Core::start passes the shared state, window and runtime to
 * invoke_handler with a fresh reply; an answer reaches RecordingReply::set, which wakes wait, and
 * Core::call joins the two into one blocking call. The window and each reply guard their records
 * with a mutex of their own, and the getters return copies, so a test can look while tasks still
 * run.
 */
#include <stdexcept>
#include <thread>

#include "launcher/recording_window.hpp"
#include "patcher/json_writer.hpp"

namespace tirnel::test {

void RecordingWindow::emit(std::string_view event, std::string payload_json) {
    // Runs before the lock is taken: a callback that blocks does not hold up the getters, and it
    // may call them itself without a deadlock. The event is not yet in events() at that moment.
    if (on_emit) on_emit(event);
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload_json));
}

void RecordingWindow::exit(int status) {
    std::lock_guard lock(m_mutex);
    m_exits.push_back(status);
}

patcher::Result<void> RecordingWindow::open_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(folder);
    return {};
}

std::vector<std::pair<std::string, std::string>> RecordingWindow::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}
std::vector<int> RecordingWindow::exits() const {
    std::lock_guard lock(m_mutex);
    return m_exits;
}
std::vector<std::filesystem::path> RecordingWindow::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

void RecordingReply::set(bool ok, std::string value) {
    {
        std::lock_guard lock(m_mutex);
        // Counts every answer, so a call answered twice shows as 2; the later answer replaces the
        // earlier one.
        ++m_count;
        m_answer = {ok, std::move(value)};
    }
    m_done.notify_all();
}

bool RecordingReply::answered() const {
    std::lock_guard lock(m_mutex);
    return m_count > 0;
}

int RecordingReply::answer_count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

Answer RecordingReply::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    if (!m_done.wait_for(lock, limit, [this] { return m_count > 0; }))
        throw std::runtime_error("no answer in time");
    return m_answer;
}

Core::Core(patcher::LauncherConfig config, std::optional<std::filesystem::path> telemetry,
           std::size_t workers, launcher::ThreadFactory make_thread)
    : state(std::make_shared<launcher::AppState>(std::move(config), std::move(telemetry))),
      runtime(workers, 4, 4, std::move(make_thread)) {}

void Core::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // Checked only after pred has failed, so pred runs at least once even with a limit of
        // zero.
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("condition not met in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::shared_ptr<RecordingReply> Core::start(std::string_view cmd, std::string_view args) {
    auto reply = std::make_shared<RecordingReply>();
    // A command that is not taken throws here, rather than leaving call to wait out its 60 s.
    if (!launcher::invoke_handler(state, window, runtime, cmd, args, reply))
        throw std::invalid_argument("command not taken");
    return reply;
}

Answer Core::call(std::string_view cmd, std::string_view args) {
    return start(cmd, args)->wait();
}

std::string json_text(std::string_view text) {
    std::string out;
    patcher::append_json_string(out, text);
    return out;
}

}  // namespace tirnel::test

#include "launcher/core_fixture.hpp"
#include "patcher/time_scale.hpp"

namespace tirnel::test {

ServedReleases::ServedReleases() {
    bypass_proxies_for_loopback();
    // Offline and failing fetches give up in a fraction of the real back-off.
    patcher::set_time_scale_for_tests(0.02);
    server.serve_folder(dir / "www");
}

patcher::Manifest ServedReleases::publish(const std::string& version,
                                          const std::vector<SourceFile>& files) {
    auto manifest = builder.publish(version, files);
    // Added only after the builder has returned, so the channel list never names a version before
    // its release is built.
    versions.push_back(version);
    std::string list;
    // With 1.0.0 and then 1.1.0 published, list becomes "1.0.0","1.1.0" and latest is 1.1.0.
    for (const auto& v : versions) list += (list.empty() ? "" : ",") + json_text(v);
    write_text(dir / "www" / "v2" / "channels.json", R"({"manifest_version":2,"latest":)" +
                                                         json_text(version) + R"(,"versions":[)" +
                                                         list + R"(],"updated_at":null})");
    return manifest;
}

patcher::LauncherConfig ServedReleases::config() const {
    return {server.url("/v2"), dir / "game", dir / "data"};
}

}  // namespace tirnel::test
