#pragma once
// The launcher's start-up state: where it keeps its files, which patch server
// it talks to, which install folder it serves and whether telemetry is on.
// Plain functions over an injectable environment, so tests run them with
// folders of their own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launcher/app_state.hpp"
#include "patcher/error.hpp"

namespace tirnel::launcher {

// What start-up reads from the process and the system.
struct StartupEnv {
    std::optional<std::filesystem::path> roaming;  // roaming application-data folder
    std::optional<std::filesystem::path> cwd;      // current working folder
    // TIRNEL_PATCH_URL as raw bytes; none when the variable is not set.
    std::optional<std::string> patch_url_override;
    std::filesystem::path default_install_dir;
    std::string builtin_patch_base;
};

// The environment of this process: platform folders, the variable, the
// built-in default patch base.
StartupEnv current_startup_env();

struct StartupState {
    std::filesystem::path data_dir;
    std::string patch_url;
    std::filesystem::path install_dir;
    std::optional<std::filesystem::path> telemetry_dir;
    bool known_install = false;
};

// roaming (else cwd) + "Tirnel" + "launcher-v2"; fails only with Other "cwd"
// when neither folder is known.
patcher::Result<std::filesystem::path> startup_data_dir(const StartupEnv& env);

// data_dir = startup_data_dir, not created;
// launcher.json read directly, any failure counting as absent; the override
// when it is valid UTF-8 (empty counts), every trailing "/" removed; the stored
// install folder or the default; telemetry only when patch_url equals the
// built-in base byte for byte; known_install from launcher.json or the local
// manifest existing. Fails only with Other "cwd" when neither folder is known.
patcher::Result<StartupState> load_startup_state(const StartupEnv& env);

// AppState with a fresh cancel flag, a free op_lock and the three fields.
std::shared_ptr<AppState> make_app_state(const StartupState& startup);

}  // namespace tirnel::launcher
