/*
 * Turns launcher.json text into LauncherSettings and back, and moves that text to and from disk.
 * Loading passes the file's bytes to the parser, which picks the object or array form by the kind
 * of the first value and sends both through the same two field readers. Saving builds the whole
 * text in memory before it writes a file. TRY hands a failure to the caller at once, so
 * half-filled settings are not returned.
 */
#include "launcher/settings.hpp"

#include <span>

#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"
#include "patcher/manifest.hpp"
#include "platform/platform.hpp"

namespace tirnel::launcher {

using patcher::JsonKind;
using patcher::JsonReader;
using patcher::JsonResult;

namespace {

constexpr std::string_view k_description = "struct LauncherSettings";

JsonResult<void> read_install_dir(JsonReader& reader, LauncherSettings& settings) {
    if (TRY(reader.consume_null())) {
        settings.install_dir.reset();
    } else {
        settings.install_dir = platform::utf8_path(TRY(reader.read_string()));
    }
    return {};
}

JsonResult<void> read_profile(JsonReader& reader, LauncherSettings& settings) {
    settings.graphics_profile = TRY(graphics::read_optional_graphics_profile(reader));
    return {};
}

// The array form: at most two values, install folder first; missing values
// mean none.
JsonResult<void> read_array_form(JsonReader& reader, LauncherSettings& settings) {
    TRY(reader.begin_array(k_description));
    if (!TRY(reader.has_next())) return {};
    TRY(read_install_dir(reader, settings));
    if (!TRY(reader.has_next())) return {};
    TRY(read_profile(reader, settings));
    // A third value is refused at its own position: in ["/g","low",1] that is column 13.
    if (TRY(reader.has_next())) return std::unexpected(reader.error_at_peek("trailing characters"));
    return {};
}

JsonResult<LauncherSettings> read_settings(std::string_view text) {
    JsonReader reader(text);
    LauncherSettings settings;
    // Every kind but an array goes to read_record, so a bare number or string gets the type error
    // that names k_description.
    if (TRY(reader.peek_kind()) == JsonKind::Array) {
        TRY(read_array_form(reader, settings));
    } else {
        const patcher::RecordField fields[] = {
            {"install_dir", true, [&](JsonReader& r) { return read_install_dir(r, settings); }},
            {"graphics_profile", true, [&](JsonReader& r) { return read_profile(r, settings); }},
        };
        TRY(patcher::read_record(reader, k_description, fields));
    }
    // Rejects text after the first value; without this "{} {}" would parse as an empty object.
    TRY(reader.finish());
    return settings;
}

}  // namespace

patcher::Result<LauncherSettings> parse_launcher_settings(std::string_view text) {
    return read_settings(text);
}

patcher::Result<std::string> serialize_launcher_settings(const LauncherSettings& settings) {
    patcher::JsonWriter w(patcher::JsonStyle::Pretty);
    w.begin_object();
    w.key("install_dir");
    if (settings.install_dir) {
        w.string(TRY(patcher::path_text(*settings.install_dir)));
    } else {
        w.null();
    }
    w.key("graphics_profile");
    graphics::write_optional_graphics_profile(w, settings.graphics_profile);
    w.end_object();
    return w.take();
}

patcher::Result<LauncherSettings> load_launcher_settings(const std::filesystem::path& data_dir) {
    auto bytes = platform::read_file(data_dir / k_launcher_settings_file);
    if (!bytes) {
        // Only absence means defaults; a file that exists but cannot be read is reported.
        if (bytes.error().kind() == platform::IoErrorKind::NotFound) return LauncherSettings{};
        return std::unexpected(std::move(bytes).error());
    }
    return parse_launcher_settings(*bytes);
}

patcher::Result<void> save_launcher_settings(const std::filesystem::path& data_dir,
                                             const LauncherSettings& settings) {
    // With an empty data_dir there is no folder to make, and target is the bare file name,
    // relative to the working folder.
    if (!data_dir.empty()) TRY(platform::create_dirs(data_dir));
    const std::string text = TRY(serialize_launcher_settings(settings));
    const std::filesystem::path target = data_dir / k_launcher_settings_file;
    std::filesystem::path tmp = target;
    // Replaces ".json", so launcher.json gives launcher.json.tmp in the same folder.
    tmp.replace_extension("json.tmp");
    TRY(platform::write_file_durably(target, tmp, std::as_bytes(std::span(text))));
    return {};
}

}  // namespace tirnel::launcher
