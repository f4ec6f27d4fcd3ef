#pragma once
// The launcher's nine commands and their dispatcher. The page calls them by
// name with a JSON object of arguments; each answers one JSON value or one
// failure (a JSON string with the error's display text).

#include <memory>
#include <string_view>

#include "launcher/app_state.hpp"
#include "launcher/app_window.hpp"
#include "launcher/task_runtime.hpp"
#include "patcher/progress.hpp"

namespace tirnel::launcher {

// Dispatches one call. A name outside the nine returns false and leaves
// reply untouched (the shell answers "command {cmd} not found"). A known name
// returns true and answers reply exactly once: malformed arguments at once
// with "invalid args `{name}` for command `{cmd}`: {why}"; cancel_sync and
// open_install_dir at once; the other seven from the runtime's workers once
// they end. state, app and runtime must outlive every task started here.
bool invoke_handler(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppWindow>& app,
                    TaskRuntime& runtime, std::string_view cmd, std::string_view args_json,
                    std::shared_ptr<CallReply> reply);

// The launcher's progress sink: emits "sync-progress" with the record as its
// JSON payload through app. Never fails.
patcher::ProgressSink emit_sync_progress(std::shared_ptr<AppWindow> app);

}  // namespace tirnel::launcher
