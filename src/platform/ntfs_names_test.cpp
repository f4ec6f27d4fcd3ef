#include "platform/ntfs_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tirnel::platform {
namespace {

TEST(NtfsNames, NamesMeetExactlyWhereNtfsTakesThemForOne) {
    struct Case {
        const char* a;
        const char* b;
        bool meet;
    };
    const Case cases[] = {
        {"Content/\xC3\x84.pak", "content/\xC3\xA4.pak", true},  // Ä / ä
        {"\xCF\x83", "\xCF\x82", true},                          // σ / ς
        {"\xCF\x82", "\xCE\xA3", true},                          // ς / Σ
        {"\xC7\x85", "\xC7\x86", true},                          // ǅ / ǆ (title case)
        {"\xC3\xBF", "\xC5\xB8", true},                          // ÿ / Ÿ, another block
        {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90", true},          // да / ДА
        {"\xE1\xBA\xA1", "\xE1\xBA\xA0", true},                  // ạ / Ạ
        {"\xC3\x9F", "ss", false},                               // ß / ss
        {"\xC3\x9F", "\xE1\xBA\x9E", false},                     // ß / ẞ: no simple upper
        {"\xC3\xA9", "e\xCC\x81", false},                        // é / e + combining acute
        {"k", "\xE2\x84\xAA", false},                            // k / Kelvin sign
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},         // Deseret, outside the BMP
        {"a/b", "a\\b", false},
        {"\xFF", "\xEF\xBF\xBD", true},  // invalid byte as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(ntfs_name_key(c.a) == ntfs_name_key(c.b), c.meet);
    }
    EXPECT_EQ(ntfs_name_key("Content/\xC3\xB6l.pak"), "CONTENT/\xC3\x96L.PAK");
}

TEST(NtfsNames, TheTableIsUnicodesSimpleUpperCaseMapping) {
    // Spot checks that hold whatever Unicode version made the table.
    const std::map<char16_t, char16_t> known = {
        {u'a', u'A'},
        {u'z', u'Z'},
        {u'A', u'A'},
        {u'@', u'@'},
        {u'\u00E4', u'\u00C4'},
        {u'\u00FF', u'\u0178'},
        {u'\u00DF', u'\u00DF'},
        {u'\u0101', u'\u0100'},
        {u'\u0100', u'\u0100'},
        {u'\u01C5', u'\u01C4'},
        {u'\u03C2', u'\u03A3'},
        {u'\u0450', u'\u0400'},
        {u'\u2170', u'\u2160'},
        {u'\uFF41', u'\uFF21'},
        {char16_t{0xD801}, char16_t{0xD801}},
        {char16_t{0xDC28}, char16_t{0xDC28}},
    };
    for (const auto& [unit, upper] : known) {
        EXPECT_EQ(static_cast<int>(ntfs_upcase(unit)), static_cast<int>(upper))
            << std::hex << static_cast<int>(unit);
    }

    // The whole table against the data it was made from, where that is installed.
    const std::filesystem::path data = "/usr/share/unicode/UnicodeData.txt";
    std::ifstream in(data);
    if (!in) GTEST_SKIP() << data << " is not installed (Debian package unicode-data)";
    std::map<std::uint32_t, std::uint32_t> mapped;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
        if (fields.size() > 12 && !fields[12].empty()) {
            mapped[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[12], nullptr, 16);
        }
    }
    ASSERT_GT(mapped.size(), 1000u);
    for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const auto it = mapped.find(unit);
        const std::uint32_t expected = it == mapped.end() ? unit : it->second;
        ASSERT_EQ(ntfs_upcase(static_cast<char16_t>(unit)), expected) << std::hex << unit;
    }
}

}  // namespace
}  // namespace tirnel::platform
