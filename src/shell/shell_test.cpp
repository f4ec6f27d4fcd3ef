#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "shell/shell_test_loop.hpp"

namespace tirnel::shell {
namespace {

// Runs posted work at once and records scripts.
class FakeBackend : public Backend {
  public:
    // Serves both as the page that deliver looks at and, through own(), as the source of calls.
    // Changing it plays a navigation of the window.
    std::string top = "tirnel://tirnel.localhost/index.html";
    std::vector<std::string> scripts;
    std::optional<int> quit_status;

    void post(std::function<void()> fn) override { fn(); }
    std::string main_top_frame_url() override { return top; }
    void run_script_in_main(std::string script) override { scripts.push_back(std::move(script)); }
    void quit(int status) override { quit_status = status; }
    int chosen = 0;
    void choose(const FolderRequest&, std::function<void(std::vector<std::string>)> done) override {
        ++chosen;
        done({});
    }
};

class ShellCalls : public ::testing::Test {
  protected:
    ShellCalls() { use({Plugin::updater, Plugin::dialog}); }

    void use(std::vector<Plugin> plugins) {
        auto context = build_app_context(AssetSet({}, nullptr, ""));
        shell = std::make_shared<Shell>(std::move(*context), std::move(plugins),
                                        [this](std::string_view cmd, std::string_view args,
                                               std::shared_ptr<launcher::CallReply> reply) {
                                            if (cmd != "cancel_sync") return false;
                                            dispatched.emplace_back(args);
                                            reply->ok("null");
                                            return true;
                                        });
        shell->attach(&backend);
    }

    // An accepted source; a test changes one field of a copy, so that a refusal can have no other
    // cause.
    CallSource own() const { return {"main", backend.top, std::nullopt, backend.top, true}; }

    std::pair<int, std::string> call(const CallSource& source, std::string_view body) {
        // Status 0 remains when respond was not called, so a missing answer fails the comparison.
        std::pair<int, std::string> answer{0, ""};
        shell->handle_call(source, body, [&](int status, std::string text) {
            answer = {status, std::move(text)};
        });
        return answer;
    }

    // Declared before shell and therefore destroyed after it, since the shell keeps a bare pointer
    // to it.
    FakeBackend backend;
    std::vector<std::string> dispatched;
    std::shared_ptr<Shell> shell;
};

TEST_F(ShellCalls, RefusedCallsNeverReachACommand) {
    CallSource frame = own();
    frame.origin_header = "http://127.0.0.1:9";
    CallSource away = own();
    away.top_frame_url = "https://site.test/";
    CallSource bare = own();
    bare.call_header = false;
    // One deviation each: a foreign origin header, a top frame on another site, no call header.
    // Any one of them is enough for a refusal.
    for (const auto& source : {frame, away, bare}) {
        EXPECT_EQ(
            call(source, R"({"id":4,"cmd":"cancel_sync"})"),
            std::make_pair(
                200,
                std::string(
                    R"({"id":4,"ok":false,"value":"Command cancel_sync not allowed by ACL"})")));
        EXPECT_EQ(call(source, R"({"id":5,"cmd":"plugin:dialog|open","args":{}})").second,
                  R"({"id":5,"ok":false,"value":"Command plugin:dialog|open not allowed by ACL"})");
    }
    EXPECT_TRUE(dispatched.empty());
    // An accepted source is not enough by itself: this command is not granted, and the empty
    // quit_status shows that nothing ran.
    EXPECT_EQ(call(own(), R"({"id":6,"cmd":"plugin:process|exit","args":{"code":0}})").second,
              R"({"id":6,"ok":false,"value":"Command plugin:process|exit not allowed by ACL"})");
    EXPECT_FALSE(backend.quit_status);
}

TEST_F(ShellCalls, RoutesOwnCalls) {
    EXPECT_EQ(call(own(), R"({"id":1,"cmd":"cancel_sync","args":{"a":1}})").second,
              R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(dispatched, std::vector<std::string>{R"({"a":1})"});
    // The lower-case "command" marks the dispatcher's failure; a plugin command that is not found
    // says "Command".
    EXPECT_EQ(call(own(), R"({"id":2,"cmd":"no_such"})").second,
              R"({"id":2,"ok":false,"value":"command no_such not found"})");
    // Granted, but the opener is not registered here.
    EXPECT_EQ(call(own(), R"({"id":3,"cmd":"plugin:opener|open_url","args":{"url":"https://x/"}})")
                  .second,
              R"({"id":3,"ok":false,"value":"Command plugin:opener|open_url not found"})");
    EXPECT_EQ(
        call(own(), R"({"id":4,"cmd":"plugin:dialog|open","args":{"options":{"directory":true}}})")
            .second,
        R"({"id":4,"ok":true,"value":null})");
    const auto bad = call(own(), R"({"id":5,"cmd":"plugin:event|listen","args":{"event":"e"}})");
    EXPECT_NE(bad.second.find("missing field `handler`"), std::string::npos) << bad.second;
    EXPECT_EQ(call(own(), "{oops").first, 400);
}

// Text that the system would read only up to its NUL never reaches it.
TEST_F(ShellCalls, PluginTextHoldingANulIsRefusedBeforeTheSystemSeesIt) {
    use({Plugin::opener, Plugin::dialog});
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"id":1,"cmd":"plugin:dialog|open","args":{"options":{"defaultPath":"/tmp/nul\u0000tail"}}})",
         R"({"id":1,"ok":false,"value":"invalid args for command plugin:dialog|open: a path cannot hold a NUL character at line 1 column 46"})"},
        {R"({"id":2,"cmd":"plugin:opener|open_url","args":{"url":"https://x.test/\u0000; evil"}})",
         R"({"id":2,"ok":false,"value":"invalid args for command plugin:opener|open_url: a URL cannot hold a NUL character at line 1 column 36"})"},
    };
    for (const auto& [body, answer] : cases) EXPECT_EQ(call(own(), body).second, answer);
    EXPECT_EQ(backend.chosen, 0);
}

// Out of threads: the plugin call that needs one fails with a text (before
// any network use), and the process goes on.
TEST_F(ShellCalls, APluginCallThatCannotStartItsThreadFails) {
    const auto refused = std::make_error_code(std::errc::resource_unavailable_try_again);
    shell->set_thread_factory(
        [refused](std::function<void()>) -> std::thread { throw std::system_error(refused); });
    EXPECT_EQ(call(own(), R"({"id":1,"cmd":"plugin:updater|check","args":{}})").second,
              R"({"id":1,"ok":false,"value":"cannot start a thread for plugin:updater|check: )" +
                  refused.message() + "\"}");
}

TEST_F(ShellCalls, EventsReachListenersOfTheOwnPageOnly) {
    const auto listen = call(
        own(),
        R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"sync-progress","handler":9}})");
    // The first id of a fresh shell is 1; the unlisten call below relies on it.
    EXPECT_EQ(listen.second, R"({"id":1,"ok":true,"value":1})");
    shell->emit("other-event", "{}");
    shell->emit("sync-progress", R"({"phase":"downloading"})");
    // One script after two events shows that other-event reached nobody. ASSERT, because
    // scripts[0] is read next.
    ASSERT_EQ(backend.scripts.size(), 1u);
    EXPECT_EQ(
        backend.scripts[0],
        deliver_script(9, R"({"event":"sync-progress","id":1,"payload":{"phase":"downloading"}})"));

    // The listener is still registered here, so only the page's origin can hold the event back.
    backend.top = "https://site.test/";
    shell->emit("sync-progress", "{}");
    EXPECT_EQ(backend.scripts.size(), 1u);

    // Back on the app's own page, so that the silence after unlisten cannot be due to the origin.
    backend.top = "tirnel://tirnel.localhost/index.html";
    call(own(),
         R"({"id":2,"cmd":"plugin:event|unlisten","args":{"event":"sync-progress","eventId":1}})");
    shell->emit("sync-progress", "{}");
    EXPECT_EQ(backend.scripts.size(), 1u);
}

TEST_F(ShellCalls, UnknownUpdateResources) {
    EXPECT_EQ(call(own(), R"({"id":1,"cmd":"plugin:resources|close","args":{"rid":42}})").second,
              R"({"id":1,"ok":false,"value":"resource id 42 is invalid"})");
    // The rid is looked up before any worker starts, so this test touches no network.
    EXPECT_EQ(
        call(
            own(),
            R"({"id":2,"cmd":"plugin:updater|download_and_install","args":{"rid":42,"onEvent":1}})")
            .second,
        R"({"id":2,"ok":false,"value":"resource id 42 is invalid"})");
}

// A window closing while lane jobs report progress and answer calls: the
// back end detaches on the event thread and is destroyed there.
class ShellClosing : public ::testing::Test {
  protected:
    ShellClosing() {
        auto context = build_app_context(AssetSet({}, nullptr, ""));
        shell = std::make_shared<Shell>(
            std::move(*context), std::vector<Plugin>{Plugin::updater},
            [this](std::string_view, std::string_view, std::shared_ptr<launcher::CallReply> reply) {
                std::lock_guard lock(mutex);
                waiting.push_back(std::move(reply));
                return true;
            });
        backend = new QueuedBackend(loop);
        loop.run_now([&] { shell->attach(backend); });
    }
    ~ShellClosing() override {
        loop.run_now([] {});
    }

    // Calls made on the event thread: a listener of "sync-progress" and
    // count calls that wait for another thread to answer them.
    void start_page(int count) {
        loop.run_now([&] {
            shell->handle_call(
                own,
                R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"sync-progress","handler":7}})",
                [](int, std::string) {});
            for (int i = 0; i < count; ++i) {
                shell->handle_call(own, R"({"id":2,"cmd":"start_sync"})",
                                   [this](int, std::string) { ++answered; });
            }
        });
    }
    std::shared_ptr<launcher::CallReply> take_waiting() {
        std::lock_guard lock(mutex);
        if (waiting.empty()) return nullptr;
        auto reply = std::move(waiting.front());
        waiting.pop_front();
        return reply;
    }

    const CallSource own{"main", "tirnel://tirnel.localhost/index.html", std::nullopt,
                         "tirnel://tirnel.localhost/index.html", true};
    EventLoop loop;
    std::shared_ptr<Shell> shell;
    QueuedBackend* backend;
    std::mutex mutex;
    std::deque<std::shared_ptr<launcher::CallReply>> waiting;
    int answered = 0;  // event thread
};

TEST_F(ShellClosing, WhatIsPostedOrQueuedAfterTheDetachIsDropped) {
    start_page(2);
    const std::size_t scripts_before = backend->scripts.size();
    // Queued while attached, run after the detach; then posted after it.
    loop.post([&] {
        shell->emit("sync-progress", "{}");
        take_waiting()->ok("null");
        shell->exit(3);
        shell->attach(nullptr);
    });
    loop.run_now([] {});
    std::thread([&] {
        shell->emit("sync-progress", "{}");
        shell->deliver({0, 7}, "{}");
        take_waiting()->ok("null");
        shell->exit(4);
    }).join();
    loop.run_now([&] {
        EXPECT_EQ(backend->scripts.size(), scripts_before);
        EXPECT_EQ(answered, 0);
        EXPECT_FALSE(backend->quit_status);
        delete backend;
    });
}

// The fresh page waits for the old page's work; the word that it has
// ended comes from the thread that ended it and is handed over on the event
// thread, and once the window has gone it loads nothing.
TEST_F(ShellClosing, TheEndOfAGonePagesWorkReachesTheEventThreadWhileTheWindowIsThere) {
    std::function<void()> work_ended;
    shell->set_page_work_stop([&](std::function<void()> ended) { work_ended = std::move(ended); });
    int loads = 0;
    std::thread::id loaded_on, event_thread;
    loop.run_now([&] {
        event_thread = std::this_thread::get_id();
        shell->stop_page_work([&] {
            ++loads;
            loaded_on = std::this_thread::get_id();
        });
    });
    ASSERT_TRUE(work_ended);
    loop.run_now([&] { EXPECT_EQ(loads, 0); });
    std::thread(work_ended).join();
    loop.run_now([&] { EXPECT_EQ(loads, 1); });
    EXPECT_EQ(loaded_on, event_thread);

    loop.run_now([&] {
        shell->stop_page_work([&] { ++loads; });
        shell->attach(nullptr);
        delete backend;
    });
    std::thread(work_ended).join();
    loop.run_now([&] { EXPECT_EQ(loads, 1); });
}

TEST_F(ShellClosing, OtherThreadsPostWhileTheBackEndGoes) {
    constexpr int k_threads = 4;
    start_page(200);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> lanes;
    for (int t = 0; t < k_threads; ++t) {
        lanes.emplace_back([&] {
            ++started;
            while (!stop) {
                shell->emit("sync-progress", R"({"phase":"downloading"})");
                shell->deliver({0, 7}, "{}");
                if (auto reply = take_waiting()) reply->ok("null");
            }
        });
    }
    while (started < k_threads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.run_now([&] {
        EXPECT_FALSE(backend->scripts.empty());
        shell->attach(nullptr);
        delete backend;
    });
    // The queue still holds work posted before the detach; it runs now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.run_now([] {});
    stop = true;
    for (auto& lane : lanes) lane.join();
}

}  // namespace
}  // namespace tirnel::shell
