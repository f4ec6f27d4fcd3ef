#include <span>

#include "graphics/ini.hpp"
#include "graphics/settings_file.hpp"
#include "launcher/launch.hpp"
#include "patcher/text.hpp"
#include "platform/platform.hpp"

namespace tirnel::launcher {

namespace {

constexpr std::string_view k_game_busy =
    "Close Tirnel before applying graphics settings, and check that the game folder is "
    "writable.";

bool is_game_binary(std::string_view path) {
    const std::string lower = patcher::ascii_lower(path);
    return lower.starts_with("kestrun/binaries/win64/") && lower.ends_with(".exe");
}

// A running game's executables cannot be opened for writing (Windows refuses
// the image of a running program; here the kernel answers ETXTBSY). A missing
// or read-only file fails the same way: the game folder is not as released.
patcher::Result<void> check_game_not_running(const patcher::LauncherConfig& snapshot,
                                             const patcher::Manifest& manifest) {
    for (const auto& file : manifest.files) {
        if (!is_game_binary(file.path)) continue;
        if (!platform::open_write_existing(snapshot.install_dir / platform::utf8_path(file.path))) {
            return std::unexpected(patcher::other_error(k_game_busy));
        }
    }
    return {};
}

std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
    path.replace_extension(platform::utf8_path(extension));
    return path;
}

patcher::Result<void> write_backup(const std::filesystem::path& path, std::string_view bytes) {
    auto file = TRY(platform::open_write(path));
    TRY(file.write_all(std::as_bytes(std::span(bytes))));
    TRY(file.close());
    return {};
}

}  // namespace

patcher::Result<void> apply_graphics_profile(
    const patcher::LauncherConfig& snapshot, const patcher::Manifest& manifest,
    graphics::GraphicsProfile profile, const std::optional<std::filesystem::path>& local_app_data) {
    TRY(check_game_not_running(snapshot, manifest));
    if (!local_app_data) {
        return std::unexpected(patcher::other_error("Cannot locate your game settings folder"));
    }
    const std::filesystem::path path =
        TRY(graphics::game_user_settings_path(snapshot.install_dir, manifest, *local_app_data));

    std::optional<std::string> previous;
    if (auto bytes = platform::read_file(path)) {
        previous = std::move(*bytes);
    } else if (bytes.error().kind() != platform::IoErrorKind::NotFound) {
        return std::unexpected(std::move(bytes).error());
    }
    const std::string text = TRY(graphics::decode_settings_text(previous.value_or("")));
    const std::string rewritten = graphics::apply_profile_to_ini(text, profile);

    if (path.has_parent_path()) TRY(platform::create_dirs(path.parent_path()));
    if (previous) TRY(write_backup(with_extension(path, "ini.launcher-backup"), *previous));

    // The player's file is either the old one or the whole new one: a failed
    // replace leaves it untouched and takes its temporary file away.
    const std::filesystem::path tmp = with_extension(path, "ini.launcher-tmp");
    if (auto written = platform::write_file_durably(path, tmp, std::as_bytes(std::span(rewritten)));
        !written) {
        (void)platform::remove_file(tmp);
        return std::unexpected(std::move(written).error());
    }
    return {};
}

}  // namespace tirnel::launcher
