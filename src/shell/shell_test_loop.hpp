#pragma once
// The shell's tests' event thread and a back end that queues its work there.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace tirnel::shell {

// The event thread of a window system: posted work waits in its queue, which
// outlives any back end, as the GUI's main context outlives the window.
class EventLoop {
  public:
    EventLoop() : m_thread([this] { run(); }) {}
    ~EventLoop() {
        post({});
        m_thread.join();
    }
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_wake.notify_one();
    }
    // Runs fn on the event thread after everything queued so far; waits.
    void run_now(std::function<void()> fn) {
        std::promise<void> done;
        post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!fn) return;
            fn();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::thread m_thread;
};

class QueuedBackend : public Backend {
  public:
    explicit QueuedBackend(EventLoop& loop) : m_loop(loop) {}
    void post(std::function<void()> fn) override { m_loop.post(std::move(fn)); }
    std::string main_top_frame_url() override { return top; }
    void run_script_in_main(std::string script) override { scripts.push_back(std::move(script)); }
    void quit(int status) override { quit_status = status; }
    void choose(const FolderRequest&, std::function<void(std::vector<std::string>)> done) override {
        done({});
    }

    std::string top = "tirnel://tirnel.localhost/index.html";
    std::vector<std::string> scripts;
    std::optional<int> quit_status;

  private:
    EventLoop& m_loop;
};

}  // namespace tirnel::shell
