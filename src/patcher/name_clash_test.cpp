#include "patcher/name_clash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tirnel::patcher {
namespace {

TEST(NameClash, PathsThatWindowsTakesForOneAreNamedInOrder) {
    struct Case {
        std::vector<std::string_view> paths;
        std::string error;  // empty: no clash
    };
    const std::string dup = "duplicate path or invalid file hash: ";
    const std::string col = "file/directory collision: ";
    const Case cases[] = {
        {{"Kestrun.exe", "Content/\xC3\x84.pak", "Content/\xC3\xA4.pak"},
         dup + "Content/\xC3\x84.pak and Content/\xC3\xA4.pak"},
        // A file beside a folder, met in either order: the file first, the folder as spelt first.
        {{"\xC3\x84pfel", "\xC3\xA4pfel/kern.pak"}, col + "\xC3\x84pfel and \xC3\xA4pfel/"},
        {{"\xC3\xA4pfel/kern.pak", "\xC3\xA4pfel/stiel.pak", "\xC3\x84pfel"},
         col + "\xC3\x84pfel and \xC3\xA4pfel/"},
        // Deeper: folders that meet are one folder, and files in it then meet.
        {{"Data/\xC3\x9C"
          "ber/x.pak",
          "data/\xC3\xBC"
          "ber/x.pak"},
         dup + "Data/\xC3\x9C"
               "ber/x.pak and data/\xC3\xBC"
               "ber/x.pak"},
        {{"a/\xCE\xA9/b/c.pak", "a/\xCF\x89/b"}, col + "a/\xCF\x89/b and a/\xCE\xA9/b/"},
        {{"\xCF\x83.pak", "\xCF\x82.pak"}, dup + "\xCF\x83.pak and \xCF\x82.pak"},
        {{"\xC7\x85.pak", "\xC7\x86.pak"}, dup + "\xC7\x85.pak and \xC7\x86.pak"},
        // The ASCII pairs that validation refuses.
        {{"Data/A.pak", "data/a.PAK"}, dup + "Data/A.pak and data/a.PAK"},
        {{"Content", "content/x.pak"}, col + "Content and content/"},
        // Names that only look alike.
        {{"\xC3\x9F.pak", "ss.pak", "SS/x"}, ""},
        {{"\xC3\xA9.pak", "e\xCC\x81.pak"}, ""},
        {{"\xF0\x90\x90\x80.pak", "\xF0\x90\x90\xA8.pak"}, ""},
        {{"\xC3\x9C"
          "ber/a.pak",
          "\xC3\xBC"
          "ber/b.pak",
          "Content/x.pak", "Content/y.pak"},
         ""},
        {{"a/b", "a/b.c", "a.b/c"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto checked = check_name_clashes(c.paths);
        EXPECT_EQ(checked ? "" : checked.error().display(), c.error);
    }
}

}  // namespace
}  // namespace tirnel::patcher
