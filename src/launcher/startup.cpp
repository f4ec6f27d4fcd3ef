/*
 * Start-up runs in three steps: the process environment is captured in a StartupEnv, a
 * StartupState is derived from that value and the files it leads to, and an AppState is built from
 * the result. Variables and platform folders are read in the first step only, so tests can supply
 * the later steps with folders of their own. These steps only read the disk.
 */
#include "launcher/startup.hpp"

#include <cstdlib>
#include <system_error>

#include "builtin_settings.hpp"
#include "launcher/settings.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/local.hpp"
#include "platform/platform.hpp"

namespace tirnel::launcher {

namespace fs = std::filesystem;

StartupEnv current_startup_env() {
    StartupEnv env;
    env.roaming = platform::roaming_app_data();
    std::error_code ec;
    // The error_code overload keeps a deleted or unreadable working folder from throwing; cwd then
    // stays none, which matters only when roaming is none too.
    fs::path cwd = fs::current_path(ec);
    if (!ec) env.cwd = std::move(cwd);
    env.patch_url_override = platform::environment_text("TIRNEL_PATCH_URL");
    env.default_install_dir = platform::default_install_dir();
    env.builtin_patch_base = std::string(settings::k_default_patch_base);
    return env;
}

// Any error counts as absent, as does a path whose metadata cannot be read.
static bool reports_metadata(const fs::path& path) {
    auto info = platform::follow_info(path);
    return info && info->type != platform::EntryType::Missing;
}

static std::optional<fs::path> stored_install_dir(const fs::path& data_dir) {
    auto text = platform::read_file(data_dir / "launcher.json");
    if (!text) return std::nullopt;
    auto settings = parse_launcher_settings(*text);
    if (!settings) return std::nullopt;
    return settings->install_dir;
}

patcher::Result<fs::path> startup_data_dir(const StartupEnv& env) {
    const auto& base = env.roaming ? env.roaming : env.cwd;
    if (!base) return std::unexpected(patcher::other_error("cwd"));
    return *base / "Tirnel" / "launcher-v2";
}

patcher::Result<StartupState> load_startup_state(const StartupEnv& env) {
    StartupState out;
    out.data_dir = TRY(startup_data_dir(env));

    const std::optional<fs::path> stored = stored_install_dir(out.data_dir);

    const auto& url = env.patch_url_override;
    // The choice comes before the trimming, so an override of "///" ends as an empty URL and does
    // not fall back to the built-in base.
    out.patch_url = (url && patcher::is_valid_utf8(*url)) ? *url : env.builtin_patch_base;
    while (!out.patch_url.empty() && out.patch_url.back() == '/') out.patch_url.pop_back();

    out.install_dir = stored ? *stored : env.default_install_dir;
    // Compared after the trimming: an override of the base plus "/" still turns telemetry on.
    if (out.patch_url == env.builtin_patch_base) out.telemetry_dir = out.data_dir / "telemetry";

    // Built only once install_dir is settled, because the local manifest is looked up through it.
    patcher::LauncherConfig config{out.patch_url, out.install_dir, out.data_dir};
    out.known_install = reports_metadata(out.data_dir / "launcher.json") ||
                        reports_metadata(patcher::local_manifest_path(config));
    return out;
}

std::shared_ptr<AppState> make_app_state(const StartupState& startup) {
    return std::make_shared<AppState>(
        patcher::LauncherConfig{startup.patch_url, startup.install_dir, startup.data_dir},
        startup.telemetry_dir);
}

}  // namespace tirnel::launcher
