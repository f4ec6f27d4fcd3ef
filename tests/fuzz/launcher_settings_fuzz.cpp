// The launcher.json reader on any input (the player's own data folder):
// every failure is a Json error that names a place in the input, and the
// settings it reads, written back as the file (or compact, or in the array
// form the reader also takes), read again as the same settings. What the
// file writer gives is exactly its documented form.

#include <string>
#include <string_view>

#include "launcher/settings.hpp"
#include "patcher/manifest.hpp"
#include "record_check.hpp"

namespace {

using namespace tirnel::launcher;
using namespace tirnel::patcher;

JsonResult<LauncherSettings> parse(std::string_view text) {
    auto settings = parse_launcher_settings(text);
    if (settings) return *settings;
    const auto* json = settings.error().get_if<JsonError>();
    FUZZ_CHECK(json != nullptr, "a failure that is not Json: {}", settings.error().debug());
    return std::unexpected(*json);
}

std::string install_dir_json(const LauncherSettings& s) {
    if (!s.install_dir) return "null";
    const auto text = path_text(*s.install_dir);
    FUZZ_CHECK(text.has_value(), "a folder read from JSON is not UTF-8");
    std::string out;
    append_json_string(out, *text);
    return out;
}

std::string write_settings(const LauncherSettings& s, JsonStyle style) {
    const std::string dir = install_dir_json(s);
    const std::string profile =
        tirnel::graphics::optional_graphics_profile_json(s.graphics_profile);
    if (style == JsonStyle::Compact)
        return "{\"install_dir\":" + dir + ",\"graphics_profile\":" + profile + "}";
    const auto file = serialize_launcher_settings(s);
    FUZZ_CHECK(file.has_value(), "settings read from JSON do not write: {}",
               file.error().display());
    const std::string want =
        "{\n  \"install_dir\": " + dir + ",\n  \"graphics_profile\": " + profile + "\n}";
    FUZZ_CHECK(*file == want, "the file is written as\n{}", *file);
    return *file;
}

// Folders compare by their exact text: path equality would let "a//b" pass for "a/b".
bool same(const LauncherSettings& a, const LauncherSettings& b) {
    return a.install_dir.has_value() == b.install_dir.has_value() &&
           (!a.install_dir || a.install_dir->native() == b.install_dir->native()) &&
           a.graphics_profile == b.graphics_profile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tirnel::fuzz::as_text(data, size);
    tirnel::fuzz::check_record(input, parse, write_settings, same);
    if (const auto settings = parse(input)) {
        const std::string array =
            "[" + install_dir_json(*settings) + "," +
            tirnel::graphics::optional_graphics_profile_json(settings->graphics_profile) + "]";
        const auto again = parse(array);
        FUZZ_CHECK(again && same(*again, *settings), "the array form reads differently: {}", array);
    }
    return 0;
}
