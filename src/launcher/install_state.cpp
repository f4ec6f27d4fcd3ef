// get_install_state: what is installed in the configured folder, what update
// is pending there, the latest release and whether the player chose a folder.

#include <string>
#include <vector>

#include "launcher/command_bodies.hpp"
#include "launcher/settings.hpp"
#include "patcher/fetch.hpp"
#include "patcher/json_writer.hpp"
#include "patcher/local.hpp"
#include "patcher/manifest.hpp"
#include "patcher/staging.hpp"
#include "patcher/validate.hpp"
#include "platform/platform.hpp"

namespace tirnel::launcher {

namespace fs = std::filesystem;
using patcher::Result;

namespace {

// A path reduced to what counts in the comparison. The defaulted == compares drive, rooted and the
// parts in order, with letter case, so components_of has to do all the normalising.
struct Components {
    std::string drive;  // "c:" lower-cased, or empty
    bool rooted = false;
    std::vector<std::string> parts;
    bool operator==(const Components&) const = default;
};

// Works on the text alone and looks up nothing on disk, with the same rules on every platform.
// "C:\Games\.\Tirnel\" gives drive "c:", rooted, and the parts "Games" and "Tirnel". A ".." is
// kept as an ordinary part.
Components components_of(const std::string& text) {
    Components out;
    std::string_view rest = text;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // Setting bit 0x20 turns an ASCII capital into its small letter, 'C' (0x43) into 'c'
        // (0x63), and leaves small letters as they are.
        out.drive = {static_cast<char>(rest[0] | 0x20), ':'};
        rest.remove_prefix(2);
    }
    // Recorded separately because the empty part before a leading separator is dropped below;
    // without it "/srv" and "srv" would compare equal.
    out.rooted = !rest.empty() && (rest[0] == '/' || rest[0] == '\\');
    std::size_t start = 0;
    // The <= admits start == size, reached after a trailing separator: substr is still valid there
    // and gives an empty part, which is dropped, and start then moves past the end.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") out.parts.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// pending.json's version: none when absent, else the parsed, validated target.
Result<std::optional<std::string>> pending_version(const CommandContext& ctx,
                                                   const patcher::LauncherConfig& snapshot) {
    const fs::path pending = patcher::state_dir(snapshot.install_dir) / "pending.json";
    auto text = ctx.runtime->blocking([&] { return platform::read_file(pending); });
    if (!text) {
        // Only absence means that no update is pending. Another read error, or a manifest that
        // fails to parse or validate, fails the whole command.
        if (platform::is_absence(text.error())) return std::nullopt;
        return std::unexpected(text.error());
    }
    auto manifest = TRY(patcher::parse_manifest(*text));
    TRY(patcher::validate_v2_manifest(manifest));
    return manifest.version;
}

// With the install lock free and no update pending, removes what an earlier
// sync left behind. Skipped silently while the lock is busy.
void clean_up_if_idle(const patcher::LauncherConfig& snapshot,
                      const patcher::LocalManifest& local) {
    // Held until the function returns, so that a sync, which needs the same lock, cannot start
    // between the check and the removal.
    auto lock = patcher::acquire_install_lock(snapshot);
    if (!lock) return;
    auto pending =
        platform::symlink_info(patcher::state_dir(snapshot.install_dir) / "pending.json");
    // Cleans up only when the look succeeded and found nothing; a failed look is treated like a
    // pending update, whose files must stay.
    if (pending && pending->type == platform::EntryType::Missing) {
        std::vector<std::string> paths;
        paths.reserve(local.files.size());
        for (const auto& file : local.files) paths.push_back(file.path);
        patcher::cleanup_after_sync(snapshot, paths);
    }
}

void optional_string(patcher::JsonWriter& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

}  // namespace

bool same_install_folder(const fs::path& a, const fs::path& b) {
    return components_of(platform::path_utf8(a)) == components_of(platform::path_utf8(b));
}

CommandResult get_install_state(const CommandContext& ctx, const CommandArgs&) {
    auto snapshot = TRY(config_snapshot(*ctx.state));
    auto local = TRY(ctx.runtime->blocking([&] { return patcher::load_local_manifest(snapshot); }));

    std::optional<std::string> installed;
    // A manifest recorded for another folder, as after the player has switched, does not count as
    // installed here, and the cleanup is skipped with it.
    if (local && same_install_folder(local->install_dir, snapshot.install_dir)) {
        installed = local->version;
        clean_up_if_idle(snapshot, *local);
    }
    auto pending = TRY(pending_version(ctx, snapshot));

    std::optional<std::string> latest;
    // A failed fetch, as when offline, only leaves latest null, so the installed and pending
    // versions are still reported.
    if (auto channels = patcher::fetch_channels(snapshot)) latest = channels->latest;

    auto settings =
        ctx.runtime->blocking([&] { return load_launcher_settings(snapshot.data_dir); });
    // Settings that cannot be loaded count as no folder chosen and do not fail the call.
    const bool chosen = settings && settings->install_dir.has_value();

    // The page receives this bare text, without the "json: " of a reader error.
    auto folder = patcher::path_text(snapshot.install_dir);
    if (!folder) return std::unexpected(patcher::other_error(folder.error().message));
    patcher::JsonWriter w;
    w.begin_object();
    w.key("install_dir");
    w.string(*folder);
    w.key("install_dir_chosen");
    w.boolean(chosen);
    w.key("installed_version");
    optional_string(w, installed);
    w.key("pending_version");
    optional_string(w, pending);
    w.key("latest");
    optional_string(w, latest);
    w.end_object();
    return w.take();
}

}  // namespace tirnel::launcher
