#pragma once
// The portable core of the launcher's window: it receives the page's calls,
// decides whether they may run (origin first, then the permission set),
// routes them to the launcher's commands or to the plugins, and delivers
// answers and events. A back end (GTK here) owns the window and the web view
// and fills the small Backend interface.
//
// Thread: every member runs on the event thread unless it says otherwise; the
// AppWindow side may be called from any thread and moves the work over.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/app_window.hpp"
#include "launcher/task_runtime.hpp"
#include "shell/app_context.hpp"
#include "shell/channel.hpp"
#include "shell/update.hpp"
#include "shell/update_flight.hpp"

namespace tirnel::shell {

// The launcher's command table: false for a name it does not know.
using CommandDispatcher = std::function<bool(std::string_view cmd, std::string_view args_json,
                                             std::shared_ptr<launcher::CallReply> reply)>;

// Stops the work that a page started and that outlives the page (the
// launcher's syncs); calls ended, from any thread, once that work has ended.
using PageWorkStop = std::function<void(std::function<void()> ended)>;

// The shell's plugins, in the order the launcher registers them.
enum class Plugin { updater, process, opener, dialog };

struct FolderRequest {
    bool directory = true;
    bool multiple = false;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

// What a platform back end provides.
class Backend {
  public:
    virtual ~Backend() = default;
    // Runs fn on the event thread soon. Any thread.
    virtual void post(std::function<void()> fn) = 0;
    // The page currently shown in window "main" (empty when there is none).
    virtual std::string main_top_frame_url() = 0;
    // Runs script in the top frame of window "main".
    virtual void run_script_in_main(std::string script) = 0;
    // Ends the event loop; the process then exits with status.
    virtual void quit(int status) = 0;
    // A native chooser; done gets the chosen paths, empty on cancel.
    virtual void choose(const FolderRequest& request,
                        std::function<void(std::vector<std::string>)> done) = 0;
};

// The shell's one way to its back end; copies share it, and every answer
// still to be given holds one. Lane jobs and detached threads outlive the
// window: what they post once the back end has gone is dropped here instead
// of run against it.
class BackendLink {
  public:
    // The back end attaches itself on the event thread; nullptr detaches it,
    // waiting for posts under way on other threads, before it is destroyed
    // (so never from work that a back end runs inside its own post).
    void attach(Backend* backend);

    // Runs fn with the back end on the event thread soon, if the back end is
    // still attached then (work queued before a detach is dropped when its
    // turn comes). Dropped at once when none is attached. Any thread.
    void post(std::function<void(Backend&)> fn);

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        Backend* backend = nullptr;
        std::uint64_t generation = 0;  // one more at each attach and detach
        int posting = 0;               // posts on their way into the back end
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// One answer to the page's request: HTTP status and JSON body.
using Respond = std::function<void(int status, std::string body)>;

class Shell : public launcher::AppWindow, public std::enable_shared_from_this<Shell> {
  public:
    Shell(AppContext context, std::vector<Plugin> plugins, CommandDispatcher dispatcher);
    ~Shell() override;

    // The back end attaches itself, and detaches (nullptr) before it goes.
    // Event thread.
    void attach(Backend* backend) { m_link.attach(backend); }
    const AppContext& context() const { return m_context; }

    // One call as posted to the channel: checked, then run; respond is called
    // exactly once, on the event thread (perhaps much later).
    void handle_call(const CallSource& source, std::string_view body, Respond respond);

    // Delivers a message on a channel of a page, but only while that page
    // is still the current one and window "main" shows one of the app's
    // origins. Any thread.
    void deliver(PageChannel to, std::string message_json);

    // A new page starts loading in window "main": the old page's listeners
    // and update handles go with it, and messages still on their way to its
    // channels are dropped. A launcher update that it started goes on, and
    // the new page can join it.
    void reset_page();

    // AppWindow, any thread.
    void emit(std::string_view event, std::string payload_json) override;
    void exit(int status) override;
    patcher::Result<void> open_folder(const std::filesystem::path& folder) override;

    // How the work of a page that has gone is stopped; none by default.
    void set_page_work_stop(PageWorkStop stop) { m_page_work_stop = std::move(stop); }
    // The page's web process has ended and a fresh page is due: asks the old
    // page's work to stop, and runs ended on the event thread once it has
    // (at once when there is none), unless the back end has detached by then.
    void stop_page_work(std::function<void()> ended);

    // The program and arguments that process restart starts again.
    void set_restart_command(std::string program, std::vector<std::string> args);

    // True from the moment this launcher is going to end: an exit was asked
    // for, or the launcher that follows it (a restart, the installer of an
    // update) is being started. A start that reaches it then is told so, and
    // waits for its end instead of handing over to it. Any thread.
    bool ending() const { return m_ending || m_successors_starting > 0; }
    void mark_ending() { m_ending = true; }

    // Tests only: how background threads are made (one that fails on demand).
    void set_thread_factory(launcher::ThreadFactory make_thread) {
        m_make_thread = std::move(make_thread);
    }

    // How a launcher update is installed, on a background thread: by default
    // install_update with the configured key. Tests only.
    using UpdateInstaller = std::function<std::expected<void, std::string>(
        const UpdateDescriptor& update, std::chrono::milliseconds timeout,
        const DownloadEvents& events)>;
    void set_update_installer(UpdateInstaller install) { m_install_update = std::move(install); }

  private:
    class Reply;
    using PluginHandler = void (Shell::*)(std::string_view args, std::shared_ptr<Reply> reply);
    struct PluginRoute {
        Plugin plugin;
        bool core;  // the shell's own commands need no plugin registration
        std::string_view command;
        PluginHandler handler;
    };
    static const PluginRoute k_routes[];

    bool has_plugin(Plugin plugin) const;
    void event_listen(std::string_view args, std::shared_ptr<Reply> reply);
    void event_unlisten(std::string_view args, std::shared_ptr<Reply> reply);
    void resources_close(std::string_view args, std::shared_ptr<Reply> reply);
    void updater_check(std::string_view args, std::shared_ptr<Reply> reply);
    void updater_download_and_install(std::string_view args, std::shared_ptr<Reply> reply);
    void process_restart(std::string_view args, std::shared_ptr<Reply> reply);
    void opener_open_url(std::string_view args, std::shared_ptr<Reply> reply);
    void dialog_open(std::string_view args, std::shared_ptr<Reply> reply);

    // Runs work on a thread of its own (network, signature checks). When no
    // thread can be made, work is dropped unrun and the result is the
    // failure text "cannot start a thread for {command}: {why}".
    std::expected<void, std::string> background(std::string_view command,
                                                std::function<void()> work);

    // A channel that the current page names in a call. Event thread.
    PageChannel on_current_page(std::uint64_t channel) const { return {m_page, channel}; }
    // Around the start of the launcher that follows this one (a restart, the
    // installer of an update): ending() is true from before the start, and
    // false again after a failed one unless the launcher ends anyway.
    void successor_starting() { ++m_successors_starting; }
    void successor_started(bool started);

    AppContext m_context;
    std::vector<Plugin> m_plugins;
    CommandDispatcher m_dispatcher;
    PageWorkStop m_page_work_stop;
    BackendLink m_link;

    struct Listener {
        std::uint64_t id;
        PageChannel to;
    };
    std::mutex m_mutex;  // listeners and resources: emit comes from any thread
    std::map<std::string, std::vector<Listener>, std::less<>> m_listeners;
    std::map<std::uint64_t, UpdateDescriptor> m_updates;
    std::uint64_t m_next_id = 1;  // listener and resource ids, unique for the process
    // One more at each page load; set and read on the event thread.
    std::atomic<std::uint64_t> m_page{0};
    UpdateInFlight m_install{
        [this](PageChannel to, std::string message) { deliver(to, std::move(message)); }};
    UpdateInstaller m_install_update;
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_successors_starting{0};

    std::string m_restart_program;
    std::vector<std::string> m_restart_args;
    launcher::ThreadFactory m_make_thread;
};

}  // namespace tirnel::shell
