#pragma once
// The five graphics presets and their JSON form: the name as a string
// ("steam-deck", "low", "medium", "high", "ultra-high"), read case-sensitively;
// an object whose only key is a name and whose value is null is read as that
// preset too. An optional preset is null when none.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"

namespace tirnel::graphics {

enum class GraphicsProfile { SteamDeck, Low, Medium, High, UltraHigh };

// Every preset in enumeration order, the order of every printed list of names.
inline constexpr std::array<GraphicsProfile, 5> k_all_profiles = {
    GraphicsProfile::SteamDeck, GraphicsProfile::Low, GraphicsProfile::Medium,
    GraphicsProfile::High, GraphicsProfile::UltraHigh};

std::string_view profile_name(GraphicsProfile profile);
// The preset of an exact name; none for any other text ("High", "epic").
std::optional<GraphicsProfile> profile_from_name(std::string_view name);

// Reads one preset at the reader's position. An unknown name fails with
// "unknown variant `{}`, expected one of `steam-deck`, `low`, `medium`,
// `high`, `ultra-high`"; any other value with the reader's invalid-type error.
patcher::JsonResult<GraphicsProfile> read_graphics_profile(patcher::JsonReader& reader);
// As above, with null read as none.
patcher::JsonResult<std::optional<GraphicsProfile>> read_optional_graphics_profile(
    patcher::JsonReader& reader);
// One whole JSON document holding an optional preset (a command argument or
// reply); nothing but white space may follow the value.
patcher::JsonResult<std::optional<GraphicsProfile>> parse_optional_graphics_profile(
    std::string_view json);

// Writes the name as a JSON string, or null for none.
void write_optional_graphics_profile(patcher::JsonWriter& writer,
                                     std::optional<GraphicsProfile> profile);
// The compact JSON of an optional preset: "\"high\"" or "null".
std::string optional_graphics_profile_json(std::optional<GraphicsProfile> profile);

}  // namespace tirnel::graphics
