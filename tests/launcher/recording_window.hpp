#pragma once
// A headless stand-in for the launcher's window: records events, exits and
// opened folders, and replies that a test can wait for.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/app_window.hpp"
#include "launcher/commands.hpp"
#include "launcher/startup.hpp"

namespace tirnel::test {

class RecordingWindow final : public launcher::AppWindow {
  public:
    void emit(std::string_view event, std::string payload_json) override;
    void exit(int status) override;
    patcher::Result<void> open_folder(const std::filesystem::path& folder) override;

    std::vector<std::pair<std::string, std::string>> events() const;
    std::vector<int> exits() const;
    std::vector<std::filesystem::path> opened() const;

    // When set (before anything emits), called first by every emit on the
    // emitting thread: a test can hold a running sync in its progress report.
    std::function<void(std::string_view event)> on_emit;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
    std::vector<int> m_exits;
    std::vector<std::filesystem::path> m_opened;
};

// One call's answer.
struct Answer {
    bool ok = false;
    std::string value;  // JSON
    bool operator==(const Answer&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Answer& a) {
        return out << (a.ok ? "ok " : "fail ") << a.value;
    }
};

class RecordingReply final : public launcher::CallReply {
  public:
    void ok(std::string value_json) override { set(true, std::move(value_json)); }
    void fail(std::string error_json) override { set(false, std::move(error_json)); }

    bool answered() const;
    // Waits up to limit for the answer; throws when none came.
    Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    int answer_count() const;

  private:
    void set(bool ok, std::string value);
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_done;
    int m_count = 0;
    Answer m_answer;
};

// A launcher core over folders of a test: state, window and runtime.
struct Core {
    // make_thread: the runtime's thread factory (a test's failing one).
    explicit Core(patcher::LauncherConfig config,
                  std::optional<std::filesystem::path> telemetry = std::nullopt,
                  std::size_t workers = 0, launcher::ThreadFactory make_thread = {});

    // Starts one call; the reply is returned at once (wait on it).
    std::shared_ptr<RecordingReply> start(std::string_view cmd, std::string_view args = "{}");
    // Starts one call and waits for its answer.
    Answer call(std::string_view cmd, std::string_view args = "{}");

    std::shared_ptr<launcher::AppState> state;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    launcher::TaskRuntime runtime;

    // Waits until pred holds, polling; throws after limit.
    static void wait_until(const std::function<bool()>& pred,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));
};

// A JSON string literal of text.
std::string json_text(std::string_view text);

}  // namespace tirnel::test
