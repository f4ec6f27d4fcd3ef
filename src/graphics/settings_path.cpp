/*
 * Works out where the settings file of a release lies from three sources: its launch arguments,
 * the paths in its manifest and a marker file on disk. The arguments are lower-cased once up
 * front, redirecting ones end the call before the disk is looked at, and the base folder is chosen
 * last.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "graphics/settings_file.hpp"
#include "patcher/text.hpp"
#include "platform/platform.hpp"

namespace tirnel::graphics {

namespace {

// Arguments that move the engine's user folder or its configuration files;
// a rewritten file there would never be read.
constexpr std::array<std::string_view, 5> k_redirect_prefixes = {
    "-userdir", "-saveddirsuffix", "-gameusersettingsini", "-ini", "-customconfig"};

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// A packaged build keeps its settings in the user's folder; a development
// build beside the game.
bool is_installed_build(const std::filesystem::path& install_dir,
                        const patcher::Manifest& manifest) {
    bool shipping_binary = false;
    for (const auto& file : manifest.files) {
        const std::string path = patcher::ascii_lower(file.path);
        if (path.starts_with("kestrun/binaries/") &&
            (path.ends_with("-shipping.exe") || path.ends_with("-shipping"))) {
            shipping_binary = true;
        }
    }
    const auto marker =
        platform::follow_info(install_dir / "Engine/Build/InstalledProjectBuild.txt");
    // Needs both a lookup that succeeded and an entry that is a file; a failed lookup simply
    // counts as no marker.
    const bool marker_file = marker && marker->type == platform::EntryType::File;
    return shipping_binary || marker_file;
}

}  // namespace

patcher::Result<std::filesystem::path> game_user_settings_path(
    const std::filesystem::path& install_dir, const patcher::Manifest& manifest,
    const std::filesystem::path& user_dir) {
    std::vector<std::string> args;
    args.reserve(manifest.executable_args.size());
    for (const auto& arg : manifest.executable_args) args.push_back(patcher::ascii_lower(arg));

    for (const auto& arg : args) {
        for (auto prefix : k_redirect_prefixes) {
            // A prefix match also catches forms with a value, such as `-userdir=...`. `-installed`
            // is not caught by `-ini`, since the two differ in the third letter.
            if (arg.starts_with(prefix))
                return std::unexpected(patcher::other_error(k_redirect_message));
        }
    }

    const bool installed = is_installed_build(install_dir, manifest);
    bool use_user_dir;
    if (args.empty()) {
        use_user_dir = installed;
    } else if (has_arg(args, "-notinstalled")) {
        // With `-notinstalled` the detected kind of build is ignored, and an explicit
        // `-savetouserdir` is what picks the user folder.
        use_user_dir = has_arg(args, "-savetouserdir");
    } else {
        use_user_dir = installed || has_arg(args, "-installed") || has_arg(args, "-savetouserdir");
    }
    const std::filesystem::path& base = use_user_dir ? user_dir : install_dir;
    return base / "Kestrun" / "Saved/Config" / "Windows" / "GameUserSettings.ini";
}

}  // namespace tirnel::graphics
