// Two packs of different versions into one cloud at the same moment, as a CI
// that packs a live and a beta build at once does: both succeed, and both
// releases then install byte for byte through stavemill sync.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

using Build = std::map<std::string, std::string>;

// Many one-chunk files and a few of several chunks, shared by both builds,
// so that both packs reach the same objects at about the same time.
Build shared_files(std::uint64_t seed) {
    Build build;
    build["Kestrun.exe"] = random_bytes(70'000, seed);
    for (int i = 0; i < 150; ++i) {
        build["Content/Paks/part" + std::to_string(i) + ".pak"] =
            random_bytes(8'000 + 1'500 * static_cast<std::size_t>(i % 40), seed * 1000 + i);
    }
    for (int i = 0; i < 3; ++i) {
        build["Content/Movies/m" + std::to_string(i) + ".bk2"] =
            random_bytes(std::size_t{3} << 20, seed * 1000 + 500 + i);
    }
    return build;
}

class PackTogether : public ::testing::Test {
  protected:
    ScratchDir tmp;
    HttpServer server;

    fs::path write_build(const std::string& name, const Build& build) {
        const fs::path dir = tmp.path() / name;
        fs::remove_all(dir);
        for (const auto& [path, content] : build) write_file(dir / path, content);
        return dir;
    }

    // The release installs into a fresh folder and every file is the build's.
    void expect_installs(const std::string& version, const Build& build) {
        SCOPED_TRACE("sync " + version);
        const fs::path install = tmp.path() / ("install-" + version);
        fs::remove_all(install);
        const auto r = stavemill({"sync", server.url(), install.string(), version},
                                 {.env = {{"TIRNEL_TEST_TIME_SCALE", "0.01"}}});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [path, content] : build) {
            ASSERT_TRUE(fs::exists(install / path)) << path;
            EXPECT_TRUE(read_file(install / path) == content) << path;
        }
    }

    // Packs a as va and b as vb into cloud, both started before either is
    // waited for.
    std::pair<ProcessResult, ProcessResult> pack_at_once(const fs::path& cloud, const Build& a,
                                                         const Build& b, const std::string& va,
                                                         const std::string& vb) {
        const fs::path source_a = write_build("build-a", a);
        const fs::path source_b = write_build("build-b", b);
        auto first = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            stavemill_path(), "pack", source_a.string(), cloud.string(), va});
        auto second = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            stavemill_path(), "pack", source_b.string(), cloud.string(), vb});
        auto ra = first->wait();
        return {std::move(ra), second->wait()};
    }
};

TEST_F(PackTogether, BothSucceedAndBothReleasesInstall) {
    struct Round {
        const char* name;
        bool cloud_holds_a_release;
    };
    const Round rounds[] = {{"fresh 1", false}, {"fresh 2", false},  {"fresh 3", false},
                            {"fresh 4", false}, {"holding 1", true}, {"holding 2", true},
                            {"holding 3", true}};
    std::uint64_t seed = 1;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        const fs::path cloud = tmp.path() / "cloud";
        fs::remove_all(cloud);
        server.serve_folder(cloud);

        Build live = shared_files(++seed);
        if (round.cloud_holds_a_release) {
            // An earlier release with part of the files: the packs meet on the
            // objects it does not hold yet.
            Build old;
            for (const auto& [path, content] : live) {
                if (old.size() % 2 == 0)
                    old[path] = content;
                else
                    old[path + ".old"] = random_bytes(content.size(), seed * 7 + old.size());
            }
            old["Kestrun.exe"] = live["Kestrun.exe"];
            const auto r = stavemill(
                {"pack", write_build("build-old", old).string(), cloud.string(), "0.9.0"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        Build beta = live;
        live["Content/live.pak"] = random_bytes(600'000, seed * 11);
        beta["Content/beta.pak"] = random_bytes(600'000, seed * 13);
        beta["Content/Paks/part7.pak"] = random_bytes(20'000, seed * 17);

        const auto [ra, rb] = pack_at_once(cloud, live, beta, "1.0.0", "2.0.0-beta");
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        EXPECT_EQ(ra.err, "");
        EXPECT_EQ(rb.err, "");
        expect_installs("1.0.0", live);
        expect_installs("2.0.0-beta", beta);
        if (HasFailure()) return;

        // No temporary file is left behind by packs that succeeded.
        for (const auto& e : fs::recursive_directory_iterator(cloud)) {
            EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
        }
    }
}

// Two builds packed as one version at once (a CI job started twice): one
// publishes, the other is refused as if it had come later, and the release
// that installs is wholly the one that won.
TEST_F(PackTogether, OneVersionPackedTwiceAtOncePublishesOneBuildWhole) {
    const fs::path cloud = tmp.path() / "cloud";
    server.serve_folder(cloud);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(cloud);
        Build first = shared_files(100 + round);
        Build second = first;
        first["Content/which.pak"] = random_bytes(300'000, 1);
        second["Content/which.pak"] = random_bytes(300'001, 2);
        const auto [r1, r2] = pack_at_once(cloud, first, second, "3.0.0", "3.0.0");

        ASSERT_TRUE((r1.status == 0) != (r2.status == 0)) << r1.err << r2.err;
        const ProcessResult& refused = r1.status == 0 ? r2 : r1;
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
                  "Error: Other(\"release version already exists; use a new version\")\n");
        expect_installs("3.0.0", r1.status == 0 ? first : second);
        EXPECT_EQ(std::distance(fs::directory_iterator(cloud / "releases/3.0.0"),
                                fs::directory_iterator()),
                  1);
    }
}

}  // namespace
}  // namespace tirnel::test
