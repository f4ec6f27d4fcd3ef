#pragma once
// The steps of each launcher command, after the dispatcher has read its
// arguments and, for the four that need it, taken op_lock. Each returns its
// reply as one compact JSON value. They block; the dispatcher runs them on a
// worker thread, or at once for cancel_sync and open_install_dir.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launcher/app_state.hpp"
#include "launcher/app_window.hpp"
#include "launcher/command_args.hpp"
#include "launcher/task_runtime.hpp"
#include "patcher/error.hpp"

namespace tirnel::launcher {

struct CommandContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<AppWindow> app;
    TaskRuntime* runtime = nullptr;
    // start_sync only: this run, registered in state->sync_runs when the
    // call was dispatched; it is active while this lives.
    std::shared_ptr<SyncRuns::Run> run;
};

using CommandResult = patcher::Result<std::string>;

CommandResult get_install_state(const CommandContext& ctx, const CommandArgs& args);
CommandResult set_install_dir(const CommandContext& ctx, const CommandArgs& args);
CommandResult list_versions(const CommandContext& ctx, const CommandArgs& args);
CommandResult start_sync(const CommandContext& ctx, const CommandArgs& args);
CommandResult cancel_sync(const CommandContext& ctx, const CommandArgs& args);
CommandResult launch_game(const CommandContext& ctx, const CommandArgs& args);
CommandResult open_install_dir(const CommandContext& ctx, const CommandArgs& args);
CommandResult get_graphics_profile(const CommandContext& ctx, const CommandArgs& args);
CommandResult set_graphics_profile(const CommandContext& ctx, const CommandArgs& args);

// True when a and b name the same folder compared component by component:
// "/" and "\" both separate, repeated and trailing separators and "."
// components make no difference, letter case does except in a drive letter.
bool same_install_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tirnel::launcher
