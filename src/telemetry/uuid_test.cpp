/*
 * Checks the formatter on fixed bytes with a known text, and the generator on 1000 random ids,
 * which are tested for shape and repeats.
 */
#include "telemetry/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tirnel::telemetry {
namespace {

bool is_v4_text(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 is the high digit of byte 6; index 19 is that of byte 8, whose top two bits are 10,
    // leaving 8, 9, a or b.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(Uuid, FormatSetsVersionAndVariant) {
    std::array<std::uint8_t, 16> ones;
    // All ones show which bits are cleared (byte 8 becomes bf), all zeros which are set (80).
    ones.fill(0xff);
    EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(format_uuid_v4({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45,
                              0x67, 0x89, 0xab, 0xcd, 0xef}),
              "01234567-89ab-4def-8123-456789abcdef");
}

TEST(Uuid, NewIdsAreWellFormedAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = new_uuid_v4();
        // Ends the test on a failed draw, before id is dereferenced.
        ASSERT_TRUE(id);
        EXPECT_TRUE(is_v4_text(*id)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tirnel::telemetry
