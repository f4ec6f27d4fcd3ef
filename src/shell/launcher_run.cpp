#include "shell/launcher_run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <system_error>

#include "builtin_settings.hpp"
#include "launcher/commands.hpp"
#include "launcher/instance.hpp"
#include "launcher/startup.hpp"
#include "platform/platform.hpp"
#include "shell/app_runner.hpp"
#include "telemetry/sender.hpp"

namespace tirnel::shell {

namespace {

constexpr std::size_t k_context_stack = 8u << 20;
// How long a start that finds its data folder's launcher running, and nobody
// to hand over to, waits for that launcher to end (a restart, a close or a
// Play just before) before it gives up.
constexpr std::chrono::seconds k_instance_patience{5};

// Exits through std::exit, so the locals of the calling functions are not destroyed.
[[noreturn]] void fatal(std::string_view message) {
    std::cerr << message << std::endl;
    std::exit(101);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits.
AppContext build_context_on_thread() {
    // Lives on this function's stack while the other thread writes to it; the join below is what
    // keeps that valid and makes the result visible here. The optional stays empty if nothing was
    // stored.
    struct Job {
        std::optional<patcher::Result<AppContext>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, k_context_stack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            static_cast<Job*>(p)->result = build_app_context(embedded_assets());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::cerr << "the generated application context failed during creation"
                  << (job.result ? ": " + job.result->error().display() : std::string())
                  << std::endl;
        std::exit(101);
    }
    return std::move(**job.result);
}

// An error returned from here comes back through run_app and ends the process in run.
patcher::Result<void> setup_hook(AppHandle& app, const std::shared_ptr<launcher::AppState>& state,
                                 bool known_install, const PageLoaded& on_page_loaded) {
    auto config = launcher::config_snapshot(*state);
    if (!config) fatal("cfg lock");
    (void)platform::create_dirs(config->data_dir);

    Shell& shell = app.shell();
    // Only the first configured window is built.
    const auto& windows = shell.context().windows;
    if (windows.empty())
        return std::unexpected(patcher::other_error("the configuration lists no window"));
    WindowHooks hooks{
        .on_page_load =
            [on_page_loaded, &shell](FocusTarget& window, std::string_view url, LoadEvent event) {
                // A started load resets the shell's page state before the new page finishes; the
                // focus step and the caller's callback wait for the finished event.
                if (event == LoadEvent::started) shell.reset_page();
                focus_on_page_load(window, url, event, std::cerr);
                if (on_page_loaded && event == LoadEvent::finished) on_page_loaded();
            },
        .on_new_window =
            [](std::string_view url) {
                const OpenUrl open = [](const std::string& target) -> patcher::Result<void> {
                    auto opened = platform::open_with_desktop(target);
                    // Turns the platform's error into the patcher's type, which OpenUrl must
                    // return.
                    if (!opened)
                        return std::unexpected(patcher::PatchError(std::move(opened).error()));
                    return {};
                };
                return news_link_handler(open, settings::k_website_host, url, std::cerr);
            },
    };
    if (auto built = app.build_window(windows.front(), std::move(hooks)); !built) return built;

    // Reached only once the window is built, and skipped when the state has no telemetry
    // directory. Detached, so nothing here waits for the sender.
    if (state->telemetry_dir)
        telemetry::start_telemetry_sender(*state->telemetry_dir, known_install).detach();
    return {};
}

// Asks the kernel for the running executable's path, which does not depend on the working
// directory or on how the program was called. If the link can't be read, argv[0] is used.
std::string own_program(char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv[0]) : platform::path_utf8(self);
}

// One launcher per data folder: the lock this process holds for its life, or
// the end of this start (nullopt goes on without a lock).
std::optional<int> claim_data_folder(const launcher::StartupEnv& env,
                                     std::optional<launcher::InstanceId>& held) {
    auto data_dir = launcher::startup_data_dir(env);
    if (!data_dir) fatal(data_dir.error().display());
    using Outcome = launcher::InstanceClaim::Outcome;
    auto claim = launcher::claim_instance(*data_dir, hand_over, k_instance_patience);
    switch (claim.outcome) {
        case Outcome::held: {
            // Never released: the process's end does it.
            static std::optional<launcher::InstanceLock> lock;
            lock = std::move(claim.lock);
            held = lock->id();
            return std::nullopt;
        }
        case Outcome::handed_over:
            return 0;
        case Outcome::busy:
            std::cerr << "the launcher is already running" << std::endl;
            return 0;
        case Outcome::unavailable:
            break;
    }
    std::cerr << "Could not take the launcher's lock: " << claim.error->display() << std::endl;
    return std::nullopt;
}

}  // namespace

int run(int argc, char** argv, PageLoaded on_page_loaded) {
    const auto env = launcher::current_startup_env();
    std::optional<launcher::InstanceId> instance;
    // Before launcher.json is read or any window exists.
    if (const auto ended = claim_data_folder(env, instance)) return *ended;
    auto startup = launcher::load_startup_state(env);
    if (!startup) fatal(startup.error().display());
    const auto state = launcher::make_app_state(*startup);
    const bool known_install = startup->known_install;

    // Lives as long as the process: tasks still queued at the end are dropped
    // with it, never joined half-way through an exit.
    static auto* runtime = [] {
        try {
            return new launcher::TaskRuntime();
        } catch (const std::system_error& e) {
            fatal("cannot start the launcher's threads: " + e.code().message());
        }
    }();
    std::shared_ptr<Shell> shell;
    const std::vector<Plugin> plugins = {Plugin::updater, Plugin::process, Plugin::opener,
                                         Plugin::dialog};
    CommandDispatcher dispatcher = [state, &shell](std::string_view cmd, std::string_view args,
                                                   std::shared_ptr<launcher::CallReply> reply) {
        return launcher::invoke_handler(state, shell, *runtime, cmd, args, std::move(reply));
    };

    AppContext context = build_context_on_thread();
    shell = std::make_shared<Shell>(std::move(context), plugins, std::move(dispatcher));
    shell->set_restart_command(own_program(argv), {argv + 1, argv + argc});
    // A fresh page after an end of the web process finds the old page's
    // syncs cancelled and, within the shell's limit, ended.
    shell->set_page_work_stop([state](std::function<void()> ended) {
        state->sync_runs.cancel_all_then(std::move(ended));
    });

    const SetupHook setup = [state, known_install, on_page_loaded](AppHandle& app) {
        return setup_hook(app, state, known_install, on_page_loaded);
    };
    RunOptions options = run_options_from(argc, argv);
    options.instance = instance;
    auto status = run_app(shell, setup, options);
    if (!status) fatal("cannot run the application: " + status.error().display());
    return *status;
}

}  // namespace tirnel::shell
