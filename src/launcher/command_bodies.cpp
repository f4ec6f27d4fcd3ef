/*
 * Carries out the launcher commands on a private copy of the configuration taken at the start of
 * the call, so a folder change made meanwhile does not affect a command already under way. TRY
 * passes the first failure straight back as the command's error. Choices that must outlive the
 * process go through load_settings and save_settings; the shared state is changed only after the
 * file has been written.
 */
#include <fmt/format.h>

#include "launcher/command_bodies.hpp"
#include "launcher/commands.hpp"
#include "launcher/launch.hpp"
#include "launcher/settings.hpp"
#include "patcher/fetch.hpp"
#include "patcher/local.hpp"
#include "patcher/locked_sync.hpp"
#include "platform/platform.hpp"
#include "telemetry/queue_install_events.hpp"

namespace tirnel::launcher {

namespace fs = std::filesystem;
using patcher::Result;

namespace {

// The reply of commands that have nothing to tell: a reply must still be one JSON value, so an
// empty string would not do.
constexpr std::string_view k_null = "null";

// The job borrows data_dir by reference, which holds because blocking hands back the job's result
// before this function returns.
Result<LauncherSettings> load_settings(const CommandContext& ctx, const fs::path& data_dir) {
    return ctx.runtime->blocking([&] { return load_launcher_settings(data_dir); });
}

Result<void> save_settings(const CommandContext& ctx, const fs::path& data_dir,
                           const LauncherSettings& settings) {
    return ctx.runtime->blocking([&] { return save_launcher_settings(data_dir, settings); });
}

}  // namespace

// The order matters: lock the folder, save the file, then change the shared state. A failed lock
// or save therefore leaves the running launcher on its old folder.
CommandResult set_install_dir(const CommandContext& ctx, const CommandArgs& args) {
    const fs::path chosen = platform::utf8_path(args.path);
    // A relative path would change its meaning with the working directory, so "TirnelV2" is
    // refused.
    if (!chosen.is_absolute())
        return std::unexpected(
            patcher::other_error("Choose a full game folder path, such as D:\\TirnelV2"));
    auto snapshot = TRY(config_snapshot(*ctx.state));
    // Only the local copy changes here. It makes acquire_install_lock below work on the chosen
    // folder instead of the current one.
    snapshot.install_dir = chosen;
    auto lock = patcher::acquire_install_lock(snapshot);
    if (!lock)
        return std::unexpected(patcher::other_error(
            fmt::format("Cannot use game folder {}: {}", args.path, lock.error().display())));
    // The stored settings are loaded and one field replaced, so that a saved graphics profile
    // survives the change of folder.
    auto settings = TRY(load_settings(ctx, snapshot.data_dir));
    settings.install_dir = chosen;
    TRY(save_settings(ctx, snapshot.data_dir, settings));
    TRY(store_install_dir(*ctx.state, chosen));
    lock->release();
    return std::string(k_null);
}

CommandResult list_versions(const CommandContext& ctx, const CommandArgs&) {
    auto snapshot = TRY(config_snapshot(*ctx.state));
    auto channels = TRY(patcher::fetch_channels(snapshot));
    return patcher::channels_reply(channels);
}

CommandResult start_sync(const CommandContext& ctx, const CommandArgs& args) {
    // The run and its own flag, made at dispatch: a cancel of an earlier run
    // never reaches it, one raised since the dispatch is never lost.
    auto snapshot = TRY(config_snapshot(*ctx.state));
    // The dispatcher normally supplies the run; the fallback serves a direct call of this body.
    // Holding the pointer here keeps the run active, and so within reach of cancel_sync, until the
    // sync has returned.
    const auto run = ctx.run ? ctx.run : ctx.state->sync_runs.begin_run();
    // A cancelled run in this folder (its page may have gone with its web
    // process) still holds the install lock until its next cancel check:
    // the player is shown this run waiting, not a busy lock.
    TRY(ctx.state->sync_runs.wait_for_cancelled_runs(*run, snapshot.install_dir));
    // Declared outside the call because run_locked_sync gets a plain pointer to it. Without a
    // telemetry folder that pointer is null.
    std::optional<telemetry::QueueInstallEvents> events;
    if (ctx.state->telemetry_dir) events.emplace(*ctx.state->telemetry_dir);
    auto summary =
        TRY(patcher::run_locked_sync(snapshot, args.version, run->cancel, args.force_verify,
                                     events ? &*events : nullptr, emit_sync_progress(ctx.app)));
    return patcher::serialize_sync_summary(summary);
}

// Raises the flags and replies without waiting for the runs to stop, so a sync may still be
// working when the page gets this answer.
CommandResult cancel_sync(const CommandContext& ctx, const CommandArgs&) {
    ctx.state->sync_runs.cancel_all();
    return std::string(k_null);
}

// The dispatcher ends the application after a success here; a failure is only reported and the
// launcher stays open.
CommandResult launch_game(const CommandContext& ctx, const CommandArgs&) {
    auto snapshot = TRY(config_snapshot(*ctx.state));
    TRY(launch_game_steps(snapshot));
    return std::string(k_null);
}

CommandResult open_install_dir(const CommandContext& ctx, const CommandArgs&) {
    auto snapshot = TRY(config_snapshot(*ctx.state));
    // Created first so that the file manager has a folder to show even before anything was
    // installed.
    TRY(platform::create_dirs(snapshot.install_dir));
    TRY(ctx.app->open_folder(snapshot.install_dir));
    return std::string(k_null);
}

CommandResult get_graphics_profile(const CommandContext& ctx, const CommandArgs&) {
    auto snapshot = TRY(config_snapshot(*ctx.state));
    auto settings = TRY(load_settings(ctx, snapshot.data_dir));
    return graphics::optional_graphics_profile_json(settings.graphics_profile);
}

// Load, change and save form one unit that relies on op_lock, held by the dispatcher: without it,
// a set_install_dir in between could have its folder overwritten by the older settings. An empty
// args.profile clears the stored choice.
CommandResult set_graphics_profile(const CommandContext& ctx, const CommandArgs& args) {
    auto snapshot = TRY(config_snapshot(*ctx.state));
    auto settings = TRY(load_settings(ctx, snapshot.data_dir));
    settings.graphics_profile = args.profile;
    TRY(save_settings(ctx, snapshot.data_dir, settings));
    return std::string(k_null);
}

}  // namespace tirnel::launcher
