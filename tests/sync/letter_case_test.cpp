// Updates that rename files in letter case, on an install folder where the
// file system takes such names for one, as Windows does: an exFAT volume.

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/exfat_mount.hpp"
#include "sync_fixture.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

class CaseInsensitiveSync : public SyncFixture {
  protected:
    void SetUp() override {
        std::string why;
        volume = ExfatMount::mount(tmp.path() / "exfat.img", tmp.path() / "volume", why);
        if (!volume) GTEST_SKIP() << "no case-insensitive volume: " << why;
        install = volume->path() / "Spiel";
        config.install_dir = install;
        config.data_dir = patcher::state_dir(install);
    }

    // The names in the folder as the file system lists them.
    std::set<std::string> listed(const std::string& folder) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(install / folder))
            out.insert(e.path().filename().string());
        return out;
    }

    std::unique_ptr<ExfatMount> volume;
};

TEST_F(CaseInsensitiveSync, ReleasesThatRenameInLetterCaseKeepEveryFile) {
    ASSERT_TRUE(volume);
    const std::string pak = random_bytes(5000, 1), oil = random_bytes(3000, 2);
    const std::string new_pak = random_bytes(6000, 3);
    // Über.pak, über.pak, ÜBER.pak
    const std::string Ueber = "Content/\303\234ber.pak", ueber = "Content/\303\274ber.pak",
                      UEBER = "Content/\303\234BER.pak";
    builder.publish("3.0.0", {{"Kestrun.exe", "exe"},
                              {Ueber, pak},
                              {"Data/\xC3\x96l/x.pak", oil},
                              {"old.txt", "stale"}});
    // A file and a folder renamed in case, unchanged: the volume keeps the old spellings.
    builder.publish("3.1.0", {{"Kestrun.exe", "exe"}, {ueber, pak}, {"data/\xC3\xB6l/x.pak", oil}});
    // Back to the spelling on the volume, so the stale name is the one it does not hold.
    builder.publish("3.2.0", {{"Kestrun.exe", "exe"}, {Ueber, pak}});
    // Renamed and replaced.
    builder.publish("3.3.0", {{"Kestrun.exe", "exe"}, {UEBER, new_pak}});

    auto first = sync("3.0.0");
    ASSERT_TRUE(first) << first.error().display();
    auto renamed = sync("3.1.0");
    ASSERT_TRUE(renamed) << renamed.error().display();
    EXPECT_EQ(renamed->files_removed, 1u);  // old.txt
    EXPECT_EQ(read_file(install / ueber), pak);
    EXPECT_EQ(read_file(install / "data/\xC3\xB6l/x.pak"), oil);
    EXPECT_FALSE(fs::exists(install / "old.txt"));
    auto again = sync("3.1.0");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->already_up_to_date);

    auto back = sync("3.2.0");
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->files_removed, 1u);  // Öl/x.pak
    EXPECT_EQ(read_file(install / Ueber), pak);
    // The listing, not a lookup: the kernel may keep a name that reached the
    // file through another spelling a while after the file has gone.
    EXPECT_EQ(listed("Data/\xC3\x96l"), std::set<std::string>{});

    auto replaced = sync("3.3.0");
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_EQ(replaced->files_downloaded, 1u);
    EXPECT_EQ(replaced->files_removed, 0u);
    EXPECT_EQ(read_file(install / UEBER), new_pak);
    EXPECT_EQ(listed("Content"), std::set<std::string>{"\303\234BER.pak"});
    auto up_to_date = sync("3.3.0");
    ASSERT_TRUE(up_to_date) << up_to_date.error().display();
    EXPECT_TRUE(up_to_date->already_up_to_date);
    expect_clean_state();
}

}  // namespace
}  // namespace tirnel::test
