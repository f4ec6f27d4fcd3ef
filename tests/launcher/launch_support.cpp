/*
 * Builds the world a launch test starts in and offers the probes to inspect it afterwards. The
 * constructor makes one manifest, serves it, writes matching files and a local manifest into the
 * install folder, and points the environment at the scratch folders. Tests then damage one piece,
 * run the launch, and look at the game's record file or at a snapshot of the disk. Environment
 * variables and the time scale belong to the whole process, so the destructor resets them for the
 * next test.
 */
#include "launch_fixture.hpp"

#include <cstdlib>
#include <functional>
#include <thread>

#include "launcher/settings.hpp"
#include "patcher/time_scale.hpp"
#include "platform/platform.hpp"

namespace tirnel::test {

namespace fs = std::filesystem;

namespace {

std::string stand_in_program() {
    return read_file(TIRNEL_STAND_IN_GAME);
}

// Rewriting the bytes alone doesn't make a new file runnable, so the execute bits are set
// separately, giving mode 0755.
void write_executable(const fs::path& path, const std::string& bytes) {
    write_file(path, bytes);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

// The order matters: the arguments are added to the manifest before it is served and before the
// local manifest is derived from it, so the server and the install agree.
LaunchFixture::LaunchFixture() {
    patcher::set_time_scale_for_tests(0.01);
    ::setenv("XDG_DATA_HOME", local.c_str(), 1);
    ::setenv("TIRNEL_STAND_IN_RECORD", record.c_str(), 1);
    ::setenv("TIRNEL_STAND_IN_MARK", "inherited", 1);

    const std::string program = stand_in_program();
    // Used only to compute the manifest; the server answers from its script and not from this
    // folder.
    ReleaseBuilder builder(dir / "www");
    manifest = builder.make_manifest(k_version, {{"Kestrun.exe", program},
                                                 {k_game_binary, program},
                                                 {"Kestrun/Content/Paks/base.pak", "pak"}});
    // Picked to catch changes on the way to the game: a space that must stay inside one argument,
    // mixed case, and a value without a leading dash.
    manifest.executable_args = {"-windowed", "ResX=1280", "Two Words", "-Mixed=Case"};
    serve_manifest(manifest);

    write_executable(install / "Kestrun.exe", program);
    write_executable(install / k_game_binary, program);
    write_file(install / "Kestrun/Content/Paks/base.pak", "pak");
    // Records the install folder as well as the release; a local manifest naming another folder
    // doesn't count as an install.
    const auto local_manifest =
        patcher::serialize_local_manifest(patcher::local_manifest_from(manifest, install));
    write_file(patcher::state_dir(install) / "local-manifest.json", *local_manifest);

    config.patch_url = server.url();
    config.install_dir = install;
    config.data_dir = dir / "data";
}

LaunchFixture::~LaunchFixture() {
    ::unsetenv("TIRNEL_STAND_IN_RECORD");
    ::unsetenv("TIRNEL_STAND_IN_MARK");
    ::unsetenv("XDG_DATA_HOME");
    patcher::set_time_scale_for_tests(1.0);
}

// Calling it again replaces the earlier answer, which is how tests swap in a changed manifest and
// later put the good one back.
void LaunchFixture::serve_manifest(const patcher::Manifest& m) {
    server.script(std::string("/releases/") + k_version + "/manifest.json",
                  Response::ok(patcher::write_manifest(m, patcher::JsonStyle::Compact)));
}

// An empty profile still writes launcher.json, which is a different case from having no file at
// all.
void LaunchFixture::store_profile(std::optional<graphics::GraphicsProfile> profile) {
    ASSERT_TRUE(launcher::save_launcher_settings(config.data_dir, {std::nullopt, profile}));
}

fs::path LaunchFixture::settings_path() const {
    return local / "Kestrun/Saved/Config/Windows/GameUserSettings.ini";
}
fs::path LaunchFixture::backup_path() const {
    return local / "Kestrun/Saved/Config/Windows/GameUserSettings.ini.launcher-backup";
}
fs::path LaunchFixture::temp_path() const {
    return local / "Kestrun/Saved/Config/Windows/GameUserSettings.ini.launcher-tmp";
}

// The game runs as a separate process and may still be starting when the launch returns, so its
// record is polled every 10 ms instead of being read at once.
std::optional<std::vector<std::string>> LaunchFixture::game_record() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::string text = read_file(record);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Folders are recorded as "<dir>", so even a new empty folder shows up as a difference. A root
// that doesn't exist yet is skipped, since iterating over it would throw.
std::map<std::string, std::string> LaunchFixture::disk_snapshot() const {
    std::map<std::string, std::string> out;
    for (const fs::path& root : {install, local}) {
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().filename() == "install.lock") continue;
            out[entry.path().string()] =
                entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
        }
    }
    return out;
}

}  // namespace tirnel::test
