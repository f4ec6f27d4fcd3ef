/*
 * Pins the rewriting of the settings text at two levels. The first tests and the preset table
 * check which keys and values a preset yields and how both sections look in full; the later tests
 * drive the section merge with small made-up entries, so that the line and header rules show
 * without preset data. Inputs and results are strings in memory, and merged texts are compared
 * whole, so a stray break or a changed order fails too.
 */
#include "graphics/ini.hpp"

#include <gtest/gtest.h>

namespace tirnel::graphics {
namespace {

// Keys stand in byte order, not in the order of the code's tables: capitals sort before small
// letters, so bCustomGraphicsQuality comes last, after WaterGraphicsPreset. Low is level 0 with a
// render scale of 50.
constexpr std::string_view k_low_from_empty =
    "[ScalabilityGroups]\n"
    "sg.AntiAliasingQuality=0\n"
    "sg.EffectsQuality=0\n"
    "sg.FoliageQuality=0\n"
    "sg.GlobalIlluminationQuality=0\n"
    "sg.LandscapeQuality=0\n"
    "sg.PostProcessQuality=0\n"
    "sg.ReflectionQuality=0\n"
    "sg.ResolutionQuality=50\n"
    "sg.ShadingQuality=0\n"
    "sg.ShadowQuality=0\n"
    "sg.TextureQuality=0\n"
    "sg.ViewDistanceQuality=0\n"
    "[/Script/KestrunFramework.KestrunFrameworkGameUserSettings]\n"
    "BloomOverride=-1\n"
    "DepthOfFieldOverride=-1\n"
    "HighQualityWaterOverride=-1\n"
    "MotionBlurOverride=-1\n"
    "NaniteOverride=-1\n"
    "Sharpening=-1\n"
    "Version=5\n"
    "VirtualShadowMapOverride=-1\n"
    "WaterGraphicsPreset=0\n"
    "bCustomGraphicsQuality=false\n";

// With no line to read, both sections come from the append step at the end of the merge, which is
// why the scalability section stands first.
TEST(ApplyProfileToIni, EmptyTextGetsBothSectionsInKeyOrder) {
    EXPECT_EQ(apply_profile_to_ini("", GraphicsProfile::Low), k_low_from_empty);
}

// High is enumerator 3, so its level is 2 and its render scale k_resolution[3], which is 87. The
// old shadow line gives way to the new one, while sg.FrameRateLimit is no entry of the preset and
// ends up behind the inserted block.
TEST(ApplyProfileToIni, ReplacesKnownKeysAndKeepsTheRest) {
    const std::string out = apply_profile_to_ini(
        "[ScalabilityGroups]\nsg.ShadowQuality=3\nsg.FrameRateLimit=60\n", GraphicsProfile::High);
    EXPECT_EQ(out,
              "[ScalabilityGroups]\n"
              "sg.AntiAliasingQuality=2\n"
              "sg.EffectsQuality=2\n"
              "sg.FoliageQuality=2\n"
              "sg.GlobalIlluminationQuality=2\n"
              "sg.LandscapeQuality=2\n"
              "sg.PostProcessQuality=2\n"
              "sg.ReflectionQuality=2\n"
              "sg.ResolutionQuality=87\n"
              "sg.ShadingQuality=2\n"
              "sg.ShadowQuality=2\n"
              "sg.TextureQuality=2\n"
              "sg.ViewDistanceQuality=2\n"
              "sg.FrameRateLimit=60\n"
              "[/Script/KestrunFramework.KestrunFrameworkGameUserSettings]\n"
              "BloomOverride=-1\n"
              "DepthOfFieldOverride=-1\n"
              "HighQualityWaterOverride=-1\n"
              "MotionBlurOverride=-1\n"
              "NaniteOverride=-1\n"
              "Sharpening=-1\n"
              "Version=5\n"
              "VirtualShadowMapOverride=-1\n"
              "WaterGraphicsPreset=2\n"
              "bCustomGraphicsQuality=false\n");
}

// The preset table, one row per key: values for steam-deck, low, medium,
// high, ultra-high.
TEST(PresetTable, EveryPresetWritesItsValues) {
    struct Row {
        const char* key;
        std::array<const char*, 5> values;
    };
    const Row scalability[] = {
        {"sg.ViewDistanceQuality", {"0", "0", "1", "2", "3"}},
        {"sg.AntiAliasingQuality", {"3", "0", "1", "2", "3"}},
        {"sg.ShadowQuality", {"0", "0", "1", "2", "3"}},
        {"sg.GlobalIlluminationQuality", {"0", "0", "1", "2", "3"}},
        {"sg.ReflectionQuality", {"0", "0", "1", "2", "3"}},
        {"sg.PostProcessQuality", {"3", "0", "1", "2", "3"}},
        {"sg.TextureQuality", {"0", "0", "1", "2", "3"}},
        {"sg.EffectsQuality", {"0", "0", "1", "2", "3"}},
        {"sg.FoliageQuality", {"3", "0", "1", "2", "3"}},
        {"sg.ShadingQuality", {"3", "0", "1", "2", "3"}},
        {"sg.LandscapeQuality", {"3", "0", "1", "2", "3"}},
        {"sg.ResolutionQuality", {"100", "50", "71", "87", "100"}},
    };
    const Row game[] = {
        {"Version", {"5", "5", "5", "5", "5"}},
        {"WaterGraphicsPreset", {"0", "0", "1", "2", "3"}},
        {"bCustomGraphicsQuality", {"true", "false", "false", "false", "false"}},
        {"HighQualityWaterOverride", {"-1", "-1", "-1", "-1", "-1"}},
        {"NaniteOverride", {"-1", "-1", "-1", "-1", "-1"}},
        {"VirtualShadowMapOverride", {"-1", "-1", "-1", "-1", "-1"}},
        {"MotionBlurOverride", {"-1", "-1", "-1", "-1", "-1"}},
        {"BloomOverride", {"-1", "-1", "-1", "-1", "-1"}},
        {"DepthOfFieldOverride", {"-1", "-1", "-1", "-1", "-1"}},
        {"Sharpening", {"-1", "-1", "-1", "-1", "-1"}},
    };
    // p is both the index of the preset and the column of the tables, so the columns must follow
    // the order of k_all_profiles.
    for (std::size_t p = 0; p < k_all_profiles.size(); ++p) {
        const auto profile = k_all_profiles[p];
        const IniEntries s = scalability_entries(profile);
        const IniEntries g = game_section_entries(profile);
        // The tables have 12 and 10 rows. Comparing sizes catches a key that is written but not
        // listed, while at() throws for one that is listed but not written.
        EXPECT_EQ(s.size(), std::size(scalability));
        EXPECT_EQ(g.size(), std::size(game));
        for (const auto& row : scalability) {
            EXPECT_EQ(s.at(row.key), row.values[p]) << profile_name(profile) << " " << row.key;
        }
        for (const auto& row : game) {
            EXPECT_EQ(g.at(row.key), row.values[p]) << profile_name(profile) << " " << row.key;
        }
    }
}

TEST(SetIniSection, LineAndHeaderRules) {
    // The capital K sorts before the small b, so each inserted block reads Key, then b. The mixed
    // case lets the table check that old keys match in any case and come out as spelled here.
    const IniEntries entries = {{"Key", "1"}, {"b", "2"}};
    struct Case {
        const char* name;
        std::string_view in;
        std::string_view out;
    };
    // C2 A0 and E3 80 80 are the no-break and the ideographic space in UTF-8, and both are trimmed
    // around keys and headers. One literal is split before `B` because B is a hex digit and would
    // be read as part of the escape in front of it.
    const Case cases[] = {
        {"lower-case header matches", "[s]\nkey=0\n", "[s]\nKey=1\nb=2\n"},
        {"spaces inside brackets do not match", "[ S ]\nKey=0\n",
         "[ S ]\nKey=0\n[S]\nKey=1\nb=2\n"},
        {"header behind a byte-order mark matches and keeps it", "\xEF\xBB\xBF[S]\nKey=0\n",
         "\xEF\xBB\xBF[S]\nKey=1\nb=2\n"},
        {"white space around a header", " \t[S]\xC2\xA0\nx=1\n",
         " \t[S]\xC2\xA0\nKey=1\nb=2\nx=1\n"},
        {"matching keys dropped, comments and bare keys kept",
         "[S]\n  KEY = 0\n;Key=3\nKey\n\xC2\xA0"
         "B\xE3\x80\x80=9\nOther=1\n[T]\nKey=5\n",
         "[S]\nKey=1\nb=2\n;Key=3\nKey\nOther=1\n[T]\nKey=5\n"},
        {"a second same-named section gets nothing and loses its keys",
         "[S]\nKey=0\n[T]\nb=7\n[s]\nb=3\nx=1\n", "[S]\nKey=1\nb=2\n[T]\nb=7\n[s]\nx=1\n"},
        {"keys before any header stay", "Key=0\n[S]\n", "Key=0\n[S]\nKey=1\nb=2\n"},
        {"crlf kept", "[S]\r\nKey=0\r\nx=1\r\n", "[S]\r\nKey=1\r\nb=2\r\nx=1\r\n"},
        {"one crlf makes every break crlf", "a=1\r\nc=2\nd=3\n",
         "a=1\r\nc=2\r\nd=3\r\n[S]\r\nKey=1\r\nb=2\r\n"},
        {"a final empty line stays before the new header", "a=1\n\n", "a=1\n\n[S]\nKey=1\nb=2\n"},
        {"a missing final break is added", "a=1", "a=1\n[S]\nKey=1\nb=2\n"},
        {"blank lines inside stay", "\n\na=1\n", "\n\na=1\n[S]\nKey=1\nb=2\n"},
        {"a lone carriage return stays in its line", "a\rb=1\n", "a\rb=1\n[S]\nKey=1\nb=2\n"},
        {"empty text", "", "[S]\nKey=1\nb=2\n"},
        {"too short for a header", "[\n]\n", "[\n]\n[S]\nKey=1\nb=2\n"},
    };
    // The section asked for is `S` in each case, so a header `[s]` tests the comparison without
    // regard to case.
    for (const auto& c : cases) {
        EXPECT_EQ(set_ini_section(c.in, "S", entries), c.out) << c.name;
    }
}

TEST(SetIniSection, NameLengthMustMatch) {
    // Equal ignoring case but one byte longer: not the section.
    EXPECT_EQ(set_ini_section("[Sx]\nKey=0\n", "S", {{"Key", "1"}}), "[Sx]\nKey=0\n[S]\nKey=1\n");
}

}  // namespace
}  // namespace tirnel::graphics
