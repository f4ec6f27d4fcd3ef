#include "launcher/commands.hpp"

#include <array>

#include "launcher/command_bodies.hpp"
#include "patcher/json_writer.hpp"

namespace tirnel::launcher {

namespace {

// Lane: a task that can wait minutes on the network, run on its own kind's
// lane so that hung calls of one kind never take the threads others need.
enum class Runs { AtOnce, Task, Lane };
// The handler tests AtOnce first and this second: Yes on an AtOnce entry would have no effect, and
// Yes on a Lane entry would take the op_lock route instead of the lane.
enum class TakesOpLock { No, Yes };

using Body = CommandResult (*)(const CommandContext&, const CommandArgs&);

struct Command {
    std::string_view name;
    Runs runs;
    TakesOpLock op_lock;
    std::span<const ArgRule> args;
    Body body;
};

constexpr std::array<ArgRule, 1> k_path_args{{{"path", ArgKind::Path}}};
constexpr std::array<ArgRule, 2> k_sync_args{
    {{"version", ArgKind::Text}, {"forceVerify", ArgKind::OptionalBool}}};
constexpr std::array<ArgRule, 1> k_profile_args{{{"profile", ArgKind::Profile}}};

// Queued jobs keep pointers into this table, and its spans refer to the arrays above; both stay
// valid because all of them are constants with static storage. Renaming launch_game here also
// means changing the comparison in run_and_answer.
constexpr std::array<Command, 9> k_commands{{
    {"get_install_state", Runs::Lane, TakesOpLock::No, {}, get_install_state},
    {"set_install_dir", Runs::Task, TakesOpLock::Yes, k_path_args, set_install_dir},
    {"list_versions", Runs::Lane, TakesOpLock::No, {}, list_versions},
    {"start_sync", Runs::Lane, TakesOpLock::No, k_sync_args, start_sync},
    {"cancel_sync", Runs::AtOnce, TakesOpLock::No, {}, cancel_sync},
    {"launch_game", Runs::Task, TakesOpLock::Yes, {}, launch_game},
    {"open_install_dir", Runs::AtOnce, TakesOpLock::No, {}, open_install_dir},
    {"get_graphics_profile", Runs::Task, TakesOpLock::Yes, {}, get_graphics_profile},
    {"set_graphics_profile", Runs::Task, TakesOpLock::Yes, k_profile_args, set_graphics_profile},
}};

std::string json_string(std::string_view text) {
    std::string out;
    patcher::append_json_string(out, text);
    return out;
}

void answer(CallReply& reply, const CommandResult& result) {
    if (result) {
        reply.ok(*result);
    } else {
        reply.fail(patcher::error_reply(result.error()));
    }
}

// Runs the body and answers; launch_game's success then ends the application.
void run_and_answer(const Command& command, const CommandContext& ctx, const CommandArgs& args,
                    CallReply& reply) {
    CommandResult result = [&]() -> CommandResult {
        // An exception that left the body would skip the answer below, so it is turned into an
        // ordinary failure with its what() as the text.
        try {
            return command.body(ctx, args);
        } catch (const std::exception& e) {
            return std::unexpected(patcher::other_error(e.what()));
        }
    }();
    answer(reply, result);
    // Must follow answer, because exit only waits for replies already handed over. A failed launch
    // leaves the application open.
    if (result && command.name == "launch_game") ctx.app->exit(0);
}

}  // namespace

bool invoke_handler(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppWindow>& app,
                    TaskRuntime& runtime, std::string_view cmd, std::string_view args_json,
                    std::shared_ptr<CallReply> reply) {
    const Command* command = nullptr;
    for (const auto& c : k_commands) {
        if (c.name == cmd) command = &c;
    }
    if (command == nullptr) return false;

    CommandArgs args;
    if (auto refusal = read_command_args(command->name, args_json, command->args, args)) {
        reply->fail(json_string(*refusal));
        return true;
    }
    CommandContext ctx{state, app, &runtime};
    // Taken here, before the run waits for a lane or the lock, so that a
    // Cancel from this moment on stops this run.
    if (command->name == "start_sync") ctx.run = state->sync_runs.begin_run();
    if (command->runs == Runs::AtOnce) {
        run_and_answer(*command, ctx, args, *reply);
    } else if (command->op_lock == TakesOpLock::Yes) {
        // Queued without a thread until the permit is ours; the permit is
        // dropped once the reply has gone out.
        state->op_lock.acquire(
            runtime, [command, ctx, args = std::move(args), reply = std::move(reply)](
                         OpLock::Permit) { run_and_answer(*command, ctx, args, *reply); });
    } else {
        auto job = [command, ctx, args = std::move(args), reply] {
            run_and_answer(*command, ctx, args, *reply);
        };
        if (command->runs == Runs::Lane) {
            // A lane that cannot start fails this call only; the job was
            // dropped unrun, so this is the one answer.
            if (auto spawned = runtime.spawn_in_lane(command->name, std::move(job)); !spawned)
                answer(*reply, std::unexpected(patcher::other_error(spawned.error())));
        } else {
            runtime.spawn(std::move(job));
        }
    }
    return true;
}

patcher::ProgressSink emit_sync_progress(std::shared_ptr<AppWindow> app) {
    // The sink keeps its own reference to the window, so it stays usable after the caller's
    // pointer is gone.
    return [app = std::move(app)](patcher::SyncProgress progress) {
        app->emit("sync-progress", patcher::serialize_sync_progress(progress));
    };
}

}  // namespace tirnel::launcher
