#pragma once
// Running the application on the platform's back end: the setup hook gets an
// AppHandle through which it builds windows; then the event loop runs.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "launcher/instance.hpp"
#include "patcher/error.hpp"
#include "shell/hooks.hpp"
#include "shell/shell.hpp"

namespace tirnel::shell {

// The two web-view hooks of a window (either may be empty).
struct WindowHooks {
    std::function<void(FocusTarget& window, std::string_view url, LoadEvent event)> on_page_load;
    std::function<NewWindowDecision(std::string_view url)> on_new_window;
};

// What the setup hook can do with the running application.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Builds a window from its configuration, loading the context's start
    // page, with the hooks attached. Fails when the window cannot be made.
    virtual patcher::Result<void> build_window(const WindowConfig& config, WindowHooks hooks) = 0;
    virtual Shell& shell() = 0;
};

using SetupHook = std::function<patcher::Result<void>(AppHandle& app)>;

struct RunOptions {
    // Let a WebDriver session control window "main" (test builds only).
    bool automation = false;
    // The lock of the data folder that this launcher holds: once window
    // "main" exists, a later start of that folder reaches this launcher and
    // brings the window forward (hand_over). None: no later start reaches it.
    std::optional<launcher::InstanceId> instance;
};

// The options that the command line asks for: automation for "--automation",
// in a build with the test hooks only; a shipped build takes none.
RunOptions run_options_from(int argc, char** argv);

// A later start's side: asks the launcher holding the lock `id`, over the
// platform's channel (a session bus here, never one started for the call), to
// bring window "main" forward, waiting at most `wait` for its answer. True
// only when it did so; false when there is no channel or no answer, or the
// launcher is ending or holds another data folder's lock. Opens no window and
// no file. Blocks the calling thread.
bool hand_over(const launcher::InstanceId& id, std::chrono::milliseconds wait);

// Starts the back end, runs setup once (its error stops start-up: the error
// is returned), then the event loop until it ends; returns the exit status
// that the application asked for (0 when the window was closed). Fails when
// the back end cannot start (no display).
patcher::Result<int> run_app(const std::shared_ptr<Shell>& shell, const SetupHook& setup,
                             const RunOptions& options);

}  // namespace tirnel::shell
