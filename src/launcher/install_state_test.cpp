/*
 * Checks same_install_folder against a table of path pairs, mixing Windows and Unix spellings. The
 * unequal pairs fix its limits: folder names keep their case, a rooted path differs from a
 * relative one, and ".." is not resolved, so "/srv/a/../b" is not "/srv/b".
 */
#include <gtest/gtest.h>

#include "launcher/command_bodies.hpp"

namespace tirnel::launcher {
namespace {

TEST(SameInstallFolder, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\Games\\Tirnel", "C:/Games/Tirnel", true},
        {"C:\\Games\\Tirnel\\", "c:\\Games\\Tirnel", true},
        {"/srv/games//tirnel/", "/srv/games/tirnel", true},
        {"/srv/./games", "/srv/games", true},
        {"C:\\Games\\Tirnel", "C:\\games\\tirnel", false},
        {"C:\\Games", "D:\\Games", false},
        {"/srv/games", "srv/games", false},
        {"/srv/games", "/srv/games/tirnel", false},
        {"/srv/a/../b", "/srv/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_install_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace tirnel::launcher
