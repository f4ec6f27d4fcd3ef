/*
 * Converts graphics profiles to and from their names and JSON. Parsing a whole text goes through
 * the optional reader, which handles null, to the plain reader, which looks the name up in the
 * table; writing uses the same table the other way. Read errors are passed up unchanged through
 * TRY.
 */
#include "graphics/graphics_profile.hpp"

#include <fmt/format.h>

#include "patcher/error.hpp"

namespace tirnel::graphics {

using patcher::JsonKind;
using patcher::JsonReader;
using patcher::JsonResult;

namespace {

// The order is a contract: an enum value indexes this table directly, and a position found here
// indexes k_all_profiles, so all three must change together.
constexpr std::array<std::string_view, 5> k_names = {"steam-deck", "low", "medium", "high",
                                                     "ultra-high"};
constexpr std::string_view k_expected = "enum GraphicsProfile";

// The message spells out the names by hand, so a change to k_names has to be repeated here.
JsonResult<GraphicsProfile> from_name_or_error(JsonReader& reader, std::string_view name) {
    if (auto profile = profile_from_name(name)) return *profile;
    return std::unexpected(reader.error_here(
        fmt::format("unknown variant `{}`, expected one of `steam-deck`, `low`, `medium`, "
                    "`high`, `ultra-high`",
                    name)));
}

}  // namespace

std::string_view profile_name(GraphicsProfile profile) {
    return k_names[static_cast<std::size_t>(profile)];
}

// The match is exact, so "High" or an empty name gives nullopt.
std::optional<GraphicsProfile> profile_from_name(std::string_view name) {
    for (std::size_t i = 0; i < k_names.size(); ++i) {
        if (k_names[i] == name) return k_all_profiles[i];
    }
    return std::nullopt;
}

// Accepts either a string such as "high" or an object with that name as its single key; other
// kinds are a type error.
JsonResult<GraphicsProfile> read_graphics_profile(JsonReader& reader) {
    const JsonKind kind = TRY(reader.peek_kind());
    if (kind == JsonKind::String) {
        const std::string name = TRY(reader.read_string(k_expected));
        return from_name_or_error(reader, name);
    }
    if (kind != JsonKind::Object) return std::unexpected(reader.invalid_type(k_expected));
    // The externally tagged form of a unit variant: {"high": null}.
    TRY(reader.begin_object(k_expected));
    const auto key = TRY(reader.next_key());
    if (!key) return std::unexpected(reader.error_here("expected value"));
    // The name is checked before its value, so an unknown name is reported even when the value is
    // wrong too.
    const GraphicsProfile profile = TRY(from_name_or_error(reader, *key));
    if (!TRY(reader.consume_null())) return std::unexpected(reader.invalid_type("unit variant"));
    // A second member, as in {"high": null, "low": null}, is an error.
    if (TRY(reader.next_key_view())) return std::unexpected(reader.error_here("expected `}`"));
    return profile;
}

JsonResult<std::optional<GraphicsProfile>> read_optional_graphics_profile(JsonReader& reader) {
    if (TRY(reader.consume_null())) return std::nullopt;
    return TRY(read_graphics_profile(reader));
}

JsonResult<std::optional<GraphicsProfile>> parse_optional_graphics_profile(std::string_view json) {
    JsonReader reader(json);
    const auto profile = TRY(read_optional_graphics_profile(reader));
    // Only this function finishes the reader; the read functions leave whatever follows the value
    // to their caller.
    TRY(reader.finish());
    return profile;
}

// No profile becomes null, which the optional reader turns back into nullopt; a profile is written
// in the string form, not as an object.
void write_optional_graphics_profile(patcher::JsonWriter& writer,
                                     std::optional<GraphicsProfile> profile) {
    if (profile) {
        writer.string(profile_name(*profile));
    } else {
        writer.null();
    }
}

std::string optional_graphics_profile_json(std::optional<GraphicsProfile> profile) {
    patcher::JsonWriter writer;
    write_optional_graphics_profile(writer, profile);
    return writer.take();
}

}  // namespace tirnel::graphics
