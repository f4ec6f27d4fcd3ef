/*
 * Checks the JSON form of the presets from both sides: presets are written and read back, then a
 * table of raw documents is read and compared with the expected name or the full error text. The
 * table goes through one helper that folds the three outcomes (a preset, none, a failure) into a
 * single string, so one column of text can state them.
 */
#include "graphics/graphics_profile.hpp"

#include <gtest/gtest.h>

namespace tirnel::graphics {
namespace {

// The outer test asks whether parsing failed, the inner one whether a preset was given;
// `**profile` unwraps first the result, then the optional.
std::string read(std::string_view json) {
    auto profile = parse_optional_graphics_profile(json);
    if (!profile) return "err:" + profile.error().display();
    return *profile ? std::string(profile_name(**profile)) : "none";
}

TEST(GraphicsProfileJson, Names) {
    for (auto profile : k_all_profiles) {
        const std::string json = optional_graphics_profile_json(profile);
        EXPECT_EQ(parse_optional_graphics_profile(json), profile) << json;
    }
    EXPECT_EQ(optional_graphics_profile_json(GraphicsProfile::UltraHigh), "\"ultra-high\"");
    EXPECT_EQ(optional_graphics_profile_json(GraphicsProfile::SteamDeck), "\"steam-deck\"");
    EXPECT_EQ(optional_graphics_profile_json(std::nullopt), "null");
    EXPECT_EQ(profile_from_name("High"), std::nullopt);
}

TEST(GraphicsProfileJson, ReaderForms) {
    // The column is part of the expected text: for `{"low":1}` it is 8, the place of the digit,
    // and for `"low" x` it is 7, the place of the x.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"null", "none"},
        {" \"medium\"\n", "medium"},
        {"{\"low\":null}", "low"},
        {"{ \"ultra-high\" : null }", "ultra-high"},
        {"\"High\"",
         "err:unknown variant `High`, expected one of `steam-deck`, `low`, `medium`, `high`, "
         "`ultra-high` at line 1 column 6"},
        {"\"epic\"",
         "err:unknown variant `epic`, expected one of `steam-deck`, `low`, `medium`, `high`, "
         "`ultra-high` at line 1 column 6"},
        {"{\"epic\":null}",
         "err:unknown variant `epic`, expected one of `steam-deck`, `low`, `medium`, `high`, "
         "`ultra-high` at line 1 column 8"},
        {"3", "err:invalid type: integer `3`, expected enum GraphicsProfile at line 1 column 1"},
        {"[\"low\"]",
         "err:invalid type: sequence, expected enum GraphicsProfile at line 1 column 1"},
        {"{\"low\":1}", "err:invalid type: integer `1`, expected unit variant at line 1 column 8"},
        {"{\"low\":null,\"high\":null}", "err:expected `}` at line 1 column 19"},
        {"{}", "err:expected value at line 1 column 2"},
        {"\"low\" x", "err:trailing characters at line 1 column 7"},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(read(json), expected) << json;
}

}  // namespace
}  // namespace tirnel::graphics
