// An install folder past the classic 259-character limit: the Windows
// stavemill syncs and verifies it under wine. wine does not enforce the limit,
// so this shows that the long forms work end to end, not that Windows would
// refuse the plain ones (the Win32 platform suite has the conversion).

#include <gtest/gtest.h>

#include "patcher/manifest.hpp"
#include "patcher/progress.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "wine_tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

TEST(WineLongPath, SyncAndVerifyIntoAnInstallFolderOf300Characters) {
    ScratchDir tmp{"tirnel-wine", wine_scratch_base()};
    const fs::path served = tmp / "served";
    fs::path install = tmp.path();
    for (char c = 'a'; windows_path(install).size() < 300; ++c) {
        const std::size_t left = 300 - windows_path(install).size() - 1;  // after a "\\"
        install /= std::string(left <= 41 ? left : 40, c);
    }
    ASSERT_EQ(windows_path(install).size(), 300u);
    ASSERT_EQ(windows_path(install).substr(0, 3), "C:\\");
    // Deep files in the release: each ends well past the limit, and its
    // staged copy under the state folder further still.
    const std::vector<SourceFile> files = {
        {"Kestrun.exe", random_bytes(5000, 1)},
        {"Kestrun/Content/Paks/pakchunk0-WindowsNoEditor.pak", random_bytes(9000, 2)},
        {"Kestrun/Content/Movies/\xC3\x9C"
         "bersicht/intro.bk2",
         random_bytes(3000, 3)},
        {"Engine/Binaries/ThirdParty/empty.txt", ""},
    };
    ReleaseBuilder builder{served, 1024};
    const auto manifest = builder.publish("1.0.0", files);
    HttpServer server;
    server.serve_folder(served);
    const auto run = [&](const std::string& command) {
        return windows_stavemill({command, server.url(), windows_path(install), "1.0.0"});
    };

    const auto synced = run("sync");
    ASSERT_EQ(synced.status, 0) << synced.err;
    EXPECT_EQ(
        synced.out,
        patcher::serialize_sync_summary(
            {.version = "1.0.0", .files_downloaded = 4, .bytes_downloaded = manifest.total_size}) +
            "\n");
    for (const auto& f : files) EXPECT_EQ(read_file(install / f.path), f.content) << f.path;
    EXPECT_TRUE(fs::exists(install / ".tirnel-update/local-manifest.json"));

    write_file(install / files[1].path, std::string(9000, 'z'));
    fs::remove(install / files[2].path);
    const auto repaired = run("verify");
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("\"files_downloaded\":2,"), std::string::npos) << repaired.out;
    for (const auto& f : files) EXPECT_EQ(read_file(install / f.path), f.content) << f.path;

    const auto again = run("sync");
    EXPECT_EQ(again.out, patcher::serialize_sync_summary(
                             {.version = "1.0.0", .already_up_to_date = true, .files_cached = 4}) +
                             "\n");
}

}  // namespace
}  // namespace tirnel::test
