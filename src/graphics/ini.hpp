#pragma once
// Rewriting the game's settings text (an INI file) for a preset. Pure
// functions of their inputs; they accept any text and cannot fail.

#include <map>
#include <string>
#include <string_view>

#include "graphics/graphics_profile.hpp"

namespace tirnel::graphics {

// Keys and values of one section, written in the keys' byte order.
using IniEntries = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view k_scalability_section = "ScalabilityGroups";
inline constexpr std::string_view k_game_section =
    "/Script/KestrunFramework.KestrunFrameworkGameUserSettings";

// The two entry sets a preset writes.
IniEntries scalability_entries(GraphicsProfile profile);
IniEntries game_section_entries(GraphicsProfile profile);

// Puts `entries` into the first section named `section_name` (compared
// ignoring ASCII case, the name between the brackets untrimmed): right after
// its header, dropping every line of a same-named section whose key matches
// an entry; appends the section at the end when there is none. Every other
// line is kept byte for byte. Lines are joined with "\r\n" when the text
// holds one anywhere, else "\n", and the result ends with one break.
std::string set_ini_section(std::string_view text, std::string_view section_name,
                            const IniEntries& entries);

// Both sections of the preset applied in turn: scalability first, then the
// game's own section.
std::string apply_profile_to_ini(std::string_view text, GraphicsProfile profile);

}  // namespace tirnel::graphics
