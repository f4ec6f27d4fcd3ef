#include "shell/update_flight.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/shell.hpp"
#include "shell/shell_test_loop.hpp"
#include "support/nginx.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::shell {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine is slow, and a wait that ends early fails the test.
constexpr auto k_wait = 60s;

// An installer whose download the test drives: each step runs on the install's
// own thread, as the real download's reports do, and the test waits for it.
class ScriptedInstall {
  public:
    using Result = std::expected<void, std::string>;

    Shell::UpdateInstaller installer() {
        return [this](const UpdateDescriptor&, std::chrono::milliseconds,
                      const DownloadEvents& events) -> Result {
            std::unique_lock lock(m_mutex);
            ++m_begun;
            for (;;) {
                m_changed.wait(lock, [this] { return !m_steps.empty() || m_result; });
                if (m_steps.empty()) break;
                auto step = std::move(m_steps.front());
                m_steps.pop_front();
                lock.unlock();
                step(events);
                lock.lock();
                ++m_steps_done;
                m_changed.notify_all();
            }
            Result result = *m_result;
            m_result.reset();
            ++m_ended;
            m_changed.notify_all();
            return result;
        };
    }

    // Runs step in the install under way (or the next one) and waits for it.
    void run(std::function<void(const DownloadEvents&)> step) {
        std::unique_lock lock(m_mutex);
        m_steps.push_back(std::move(step));
        const int target = ++m_steps_queued;
        m_changed.notify_all();
        ASSERT_TRUE(m_changed.wait_for(lock, k_wait, [&] { return m_steps_done >= target; }));
    }
    // Ends the install under way with result, once its steps have run.
    void end(Result result) {
        std::unique_lock lock(m_mutex);
        const int target = m_ended + 1;
        m_result = std::move(result);
        m_changed.notify_all();
        ASSERT_TRUE(m_changed.wait_for(lock, k_wait, [&] { return m_ended >= target; }));
    }
    // Ends every install still waiting for the test.
    void release() {
        std::unique_lock lock(m_mutex);
        while (m_ended < m_begun) {
            if (!m_result) m_result = std::unexpected("test over");
            m_changed.notify_all();
            if (!m_changed.wait_for(lock, k_wait, [&] { return m_ended == m_begun; })) return;
        }
    }
    int begun() {
        std::lock_guard lock(m_mutex);
        return m_begun;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void(const DownloadEvents&)>> m_steps;
    int m_steps_queued = 0;
    int m_steps_done = 0;
    std::optional<Result> m_result;
    int m_begun = 0;
    int m_ended = 0;
};

std::string started(std::optional<std::uint64_t> length) {
    return R"({"event":"Started","data":{"contentLength":)" +
           (length ? std::to_string(*length) : "null") + "}}";
}
std::string progress(std::uint64_t bytes) {
    return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(bytes) + "}}";
}
const std::string k_finished = R"({"event":"Finished"})";

// The shell on an event thread of its own, the update endpoint on loopback
// HTTPS, and the install's download driven by the test. Each page load is a
// reset_page, as the window makes it.
class LauncherUpdate : public ::testing::Test {
  protected:
    LauncherUpdate() {
        test::write_text(site / "latest.json",
                         R"({"version":"9.0.0","notes":"n","platforms":{"linux-x86_64":)"
                         R"({"url":"https://127.0.0.1:1/setup.exe","signature":"c2ln"}}})");
        nginx.emplace(site.path());
        auto context = build_app_context(AssetSet({}, nullptr, ""));
        context->updater.endpoints = {nginx->https_url("/latest.json")};
        shell = std::make_shared<Shell>(std::move(*context), std::vector<Plugin>{Plugin::updater},
                                        CommandDispatcher{});
        shell->set_update_installer(install.installer());
        loop.run_now([&] {
            shell->attach(&backend);
            shell->reset_page();
        });
    }
    ~LauncherUpdate() override {
        install.release();
        loop.run_now([&] { shell->attach(nullptr); });
    }

    void new_page() {
        loop.run_now([&] { shell->reset_page(); });
    }
    void call(std::uint64_t id, std::string_view cmd, std::string_view args) {
        const std::string body = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" +
                                 std::string(cmd) + "\",\"args\":" + std::string(args) + "}";
        loop.run_now([&] {
            shell->handle_call(own, body, [this, id](int, std::string answer) {
                std::lock_guard lock(mutex);
                answers[id] = std::move(answer);
                answered.notify_all();
            });
        });
    }
    std::string answer(std::uint64_t id) {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, k_wait, [&] { return answers.contains(id); })) return "";
        return answers[id];
    }
    bool has_answer(std::uint64_t id) {
        loop.run_now([] {});
        std::lock_guard lock(mutex);
        return answers.contains(id);
    }
    // The page's check; the update's resource id.
    std::uint64_t check(std::uint64_t id) {
        call(id, "plugin:updater|check", "{}");
        const std::string text = answer(id);
        const auto at = text.find("\"rid\":");
        EXPECT_NE(text.find("\"version\":\"9.0.0\""), std::string::npos) << text;
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + 6));
    }
    void download(std::uint64_t id, std::uint64_t rid, std::uint64_t channel) {
        call(id, "plugin:updater|download_and_install",
             "{\"rid\":" + std::to_string(rid) + ",\"onEvent\":" + std::to_string(channel) + "}");
    }
    // The messages delivered on channel so far, in order.
    std::vector<std::string> messages(std::uint64_t channel) {
        std::vector<std::string> found;
        loop.run_now([&] {
            const std::string head = deliver_script(channel, "");
            const std::string prefix = head.substr(0, head.find("\"message\":") + 10);
            for (const auto& script : backend.scripts) {
                if (script.starts_with(prefix))
                    found.push_back(
                        script.substr(prefix.size(), script.size() - prefix.size() - 3));
            }
        });
        return found;
    }
    std::optional<int> quit_status() {
        std::optional<int> status;
        loop.run_now([&] { status = backend.quit_status; });
        return status;
    }
    // The end comes from the install's thread after its answers.
    std::optional<int> wait_for_quit() {
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        while (!quit_status() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return quit_status();
    }
    static std::string ok_null(std::uint64_t id) {
        return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":null}";
    }

    const CallSource own{"main", "tirnel://tirnel.localhost/index.html", std::nullopt,
                         "tirnel://tirnel.localhost/index.html", true};
    test::ScratchDir site{"tirnel-update-site"};
    std::optional<test::NginxServer> nginx;
    ScriptedInstall install;
    EventLoop loop;
    QueuedBackend backend{loop};
    std::shared_ptr<Shell> shell;
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::uint64_t, std::string> answers;
};

// The page that comes after the one whose gate started the install finds that
// install, is shown it from where it is, and ends with it; the old page's
// channel numbers, which the new page uses again, get nothing meant for it.
TEST_F(LauncherUpdate, AFreshPageJoinsTheInstallUnderWay) {
    download(2, check(1), 5);
    install.run([](const DownloadEvents& e) {
        e.started(1000);
        e.progress(100);
    });
    EXPECT_EQ(messages(5), (std::vector{started(1000), progress(100)}));

    new_page();
    // The endpoints are not asked again: the answer is the update under way.
    nginx.reset();
    const std::uint64_t rid = check(3);
    call(4, "plugin:event|listen", R"({"event":"sync-progress","handler":5})");
    download(5, rid, 6);
    EXPECT_EQ(messages(6), (std::vector{started(1000), progress(100)}));
    EXPECT_FALSE(has_answer(5));

    install.run([](const DownloadEvents& e) {
        e.progress(50);
        e.finished();
    });
    EXPECT_EQ(messages(6), (std::vector{started(1000), progress(100), progress(50), k_finished}));
    EXPECT_EQ(messages(5).size(), 2u) << "the old page's download reached the new page's channel";

    // A page that comes once the download is complete sees it complete.
    new_page();
    download(8, check(7), 2);
    EXPECT_EQ(messages(2), (std::vector{started(1000), progress(150), k_finished}));

    install.end({});
    EXPECT_EQ(answer(2), ok_null(2));
    EXPECT_EQ(answer(5), ok_null(5));
    EXPECT_EQ(answer(8), ok_null(8));
    EXPECT_EQ(wait_for_quit(), 0);
    EXPECT_EQ(install.begun(), 1);
}

// A failure of the install reaches every page that follows it, with its own
// text; the next download begins a fresh install after a fresh check.
TEST_F(LauncherUpdate, AFailedInstallFailsEveryCallerAndTheNextBeginsAfresh) {
    download(2, check(1), 7);
    new_page();
    // Joined before the download began: nothing to show yet, then its start.
    download(4, check(3), 7);
    EXPECT_TRUE(messages(7).empty());
    install.run([](const DownloadEvents& e) { e.started(std::nullopt); });
    EXPECT_EQ(messages(7), std::vector{started(std::nullopt)});

    install.end(std::unexpected("download failed: connection reset"));
    const std::string failed = R"(,"ok":false,"value":"download failed: connection reset"})";
    EXPECT_EQ(answer(2), R"({"id":2)" + failed);
    EXPECT_EQ(answer(4), R"({"id":4)" + failed);

    download(6, check(5), 8);
    install.run([](const DownloadEvents& e) { e.started(10); });
    EXPECT_EQ(install.begun(), 2);
    EXPECT_EQ(messages(8), std::vector{started(10)});
    EXPECT_FALSE(quit_status());
}

// A message on its way to a page when the next one starts loading is dropped,
// listeners' events as much as the update's.
TEST_F(LauncherUpdate, MessagesForAPageThatHasGoneAreDropped) {
    call(1, "plugin:event|listen", R"({"event":"sync-progress","handler":3})");
    loop.run_now([&] {
        shell->emit("sync-progress", R"({"phase":"old"})");
        shell->reset_page();
    });
    call(2, "plugin:event|listen", R"({"event":"sync-progress","handler":3})");
    shell->emit("sync-progress", R"({"phase":"new"})");
    EXPECT_EQ(messages(3), std::vector<std::string>{
                               R"({"event":"sync-progress","id":2,"payload":{"phase":"new"}})"});
}

}  // namespace
}  // namespace tirnel::shell
