#pragma once
// What the launcher's commands need of the window, and nothing more, so that
// they run headless in tests with a recording implementation. The shell
// implements both interfaces; invoke_handler (commands.hpp) takes them.

#include <filesystem>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

namespace tirnel::launcher {

// The application as the commands see it. Every member may be called from
// any thread; the shell moves the work to its event thread itself.
class AppWindow {
  public:
    virtual ~AppWindow() = default;

    // Sends the application event `event` with `payload_json` (one JSON
    // value, compact) to every listener of the page. Never fails: an event
    // that cannot be delivered is dropped.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Ends the application with this exit status once the replies already
    // handed over have been delivered. Returns; the process ends later.
    virtual void exit(int status) = 0;

    // Starts the platform's file manager on `folder` and does not wait for it.
    virtual patcher::Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

// The answer channel of one call. Exactly one of ok or fail is called, once,
// from any thread. ok takes the reply as one JSON value; fail takes the
// failure as one JSON value (for the launcher's commands a JSON string with
// the error's display text).
class CallReply {
  public:
    virtual ~CallReply() = default;
    virtual void ok(std::string value_json) = 0;
    virtual void fail(std::string error_json) = 0;
};

}  // namespace tirnel::launcher
