// The launcher.json reader on any input (the player's own data folder),
// against the file's rules restated here: an object whose two keys may be
// missing or null and occur at most once (other keys skipped), or an array
// of at most two values in key order; a folder is a string, a preset what the
// preset reader takes. Every failure is a Json error that names a place in
// the input, and the settings it reads, written back as the file (or
// compact, or in the array form), read again as the same settings. What the
// file writer gives is exactly its documented form.

#include <filesystem>
#include <optional>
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

// Reads one value of the file at reader into settings by the rules above.
bool read_expected(JsonReader& reader, std::string_view text, bool folder,
                   LauncherSettings& settings) {
    const std::size_t start = reader.offset();
    const auto kind = reader.peek_kind();
    if (!kind || !reader.skip_value()) return false;
    const std::string_view value = text.substr(start, reader.offset() - start);
    if (!folder) {
        const auto profile = tirnel::graphics::parse_optional_graphics_profile(value);
        if (profile) settings.graphics_profile = *profile;
        return profile.has_value();
    }
    if (*kind == JsonKind::Null) return true;
    if (*kind != JsonKind::String) return false;
    JsonReader string_reader(value);
    const auto folder_text = string_reader.read_string();
    if (folder_text) settings.install_dir = std::filesystem::path(*folder_text);
    return folder_text.has_value();
}

std::optional<LauncherSettings> expected(std::string_view text) {
    LauncherSettings settings;
    JsonReader reader(text);
    const auto kind = reader.peek_kind();
    if (kind == JsonKind::Array) {
        if (!reader.begin_array()) return std::nullopt;
        for (int i = 0;; ++i) {
            const auto more = reader.has_next();
            if (!more || (*more && i == 2)) return std::nullopt;
            if (!*more) break;
            if (!read_expected(reader, text, i == 0, settings)) return std::nullopt;
        }
    } else {
        if (kind != JsonKind::Object || !reader.begin_object()) return std::nullopt;
        bool seen[2] = {false, false};
        for (;;) {
            const auto key = reader.next_key();
            if (!key) return std::nullopt;
            if (!*key) break;
            const int field = **key == "install_dir" ? 0 : **key == "graphics_profile" ? 1 : -1;
            if (field < 0) {
                if (!reader.skip_value()) return std::nullopt;
                continue;
            }
            if (seen[field] || !read_expected(reader, text, field == 0, settings))
                return std::nullopt;
            seen[field] = true;
        }
    }
    if (!reader.finish()) return std::nullopt;
    return settings;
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
    const auto settings = parse(input);
    const auto want = expected(input);
    FUZZ_CHECK(settings.has_value() == want.has_value() && (!want || same(*settings, *want)),
               "the reader says {} for {}",
               settings ? "other settings" : settings.error().display(), input);
    if (settings) {
        const std::string array =
            "[" + install_dir_json(*settings) + "," +
            tirnel::graphics::optional_graphics_profile_json(settings->graphics_profile) + "]";
        const auto again = parse(array);
        FUZZ_CHECK(again && same(*again, *settings), "the array form reads differently: {}", array);
    }
    return 0;
}
