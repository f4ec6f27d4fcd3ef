// Two packs of the Windows stavemill into one cloud at the same moment, under
// wine, whose renames refuse to replace a file that another process holds
// open (as a pack checking an object does): both succeed, and both releases
// install byte for byte.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "wine_tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

using Build = std::map<std::string, std::string>;

// Hands back the running process, so the caller can start the second pack before it waits for the
// first. The folders go through windows_path because the program under wine takes Windows paths.
std::unique_ptr<BackgroundProcess> windows_pack(const fs::path& source, const fs::path& cloud,
                                                const std::string& version) {
    return std::make_unique<BackgroundProcess>(
        std::vector<std::string>{TIRNEL_WINE_RUN, TIRNEL_WINDOWS_STAVEMILL, "pack",
                                 windows_path(source), windows_path(cloud), version});
}

TEST(WinePackTogether, BothSucceedAndBothReleasesInstall) {
    ScratchDir tmp{"tirnel-wine", wine_scratch_base()};
    const fs::path cloud = tmp / "cloud";
    HttpServer server;
    server.serve_folder(cloud);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round reuses the same two version numbers with new content, so the cloud must start
        // empty.
        fs::remove_all(cloud);
        Build live;
        live["Kestrun.exe"] = random_bytes(70'000, round);
        for (int i = 0; i < 150; ++i) {
            // Sizes run from 8,000 bytes (i = 0) to 66,500 (i = 39), then start again at i = 40.
            live["Content/Paks/part" + std::to_string(i) + ".pak"] =
                random_bytes(8'000 + 1'500 * static_cast<std::size_t>(i % 40), round * 1000 + i);
        }
        live["Content/Movies/intro.bk2"] = random_bytes(std::size_t{6} << 20, round * 1000 + 999);
        // Copied before either release gets its own file: both share 152 files with equal content,
        // so the two packs meet on the same objects, and each then adds one 600,000-byte file.
        Build beta = live;
        live["Content/live.pak"] = random_bytes(600'000, round * 11 + 1);
        beta["Content/beta.pak"] = random_bytes(600'000, round * 13 + 2);

        std::map<std::string, const Build*> releases = {{"1.0.0", &live}, {"2.0.0-beta", &beta}};
        std::vector<std::unique_ptr<BackgroundProcess>> packs;
        for (const auto& [version, build] : releases) {
            const fs::path source = tmp / ("build-" + version);
            fs::remove_all(source);
            for (const auto& [path, content] : *build) write_file(source / path, content);
        }
        // A separate loop, so that both builds are fully written before the first pack starts and
        // the two runs can overlap.
        for (const auto& [version, build] : releases) {
            packs.push_back(windows_pack(tmp / ("build-" + version), cloud, version));
        }
        for (auto& pack : packs) {
            const auto r = pack->wait();
            EXPECT_EQ(r.status, 0) << r.err;
        }
        // Both packs have ended by now. The install folder is emptied so that no file of the
        // previous round's release of the same version remains.
        for (const auto& [version, build] : releases) {
            const fs::path install = tmp / ("install-" + version);
            fs::remove_all(install);
            const auto r = linux_stavemill({"sync", server.url(), install.string(), version});
            ASSERT_EQ(r.status, 0) << version << ": " << r.err;
            for (const auto& [path, content] : *build) {
                // Compared inside EXPECT_TRUE so that a mismatch prints the version and path, not
                // megabytes of binary data.
                EXPECT_TRUE(read_file(install / path) == content) << version << " " << path;
            }
        }
    }
}

}  // namespace
}  // namespace tirnel::test
