// The whole road of a release through the real binary: a generated build is
// packed, served by nginx over HTTPS, installed, updated and repaired, and the
// installed files are compared with the build by sha256sum.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "patcher/manifest.hpp"
#include "support/nginx.hpp"
#include "support/process.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

// Seeded bytes, quicker than the support helper for a build of this size.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        // splitmix64
        std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    return out;
}

constexpr std::size_t MiB = 1 << 20;

// About 100 MB: nested folders, an empty file, many small files, random
// regions and regions repeated inside and across files, plus what pack
// leaves out (a debug symbol file and the game's Saved folder).
void generate_build(const fs::path& root) {
    const std::string shared = noise(6 * MiB, 100);
    write_file(root / "Kestrun.exe", noise(3 * MiB, 1));
    write_file(root / "Engine/Binaries/Win64/Kestrun-Win64-Shipping.exe", noise(20 * MiB, 2));
    write_file(root / "Engine/Binaries/Win64/Kestrun-Win64-Shipping.PDB", noise(5 * MiB, 3));
    write_file(root / "Content/Paks/base.pak", noise(8 * MiB, 4) + shared + noise(10 * MiB, 5) +
                                                   shared + std::string(4 * MiB, '\0') +
                                                   noise(5 * MiB + 12345, 6));
    write_file(root / "Content/Paks/extra.pak", shared + noise(9 * MiB, 7));
    write_file(root / "Content/Movies/intro.bk2", noise(10 * MiB, 8));
    write_file(root / "Content/Config/defaults.ini", "[Game]\nQuality=High\n");
    write_file(root / "Content/empty.txt", "");
    for (int i = 0; i < 30; ++i) {
        write_file(root / "Content/Localization" / ("lang" + std::to_string(i)) / "Game.locres",
                   noise(50'000 + 977 * i, 200 + i));
    }
    write_file(root / "Engine/Extras/a/b/c/d/e/deep.txt", "deep");
    write_file(root / "Saved/Config/Windows/GameUserSettings.ini", "[Saved]\n");
}

// The 1.1.0 build: files edited in place, grown, one added, one removed.
void change_build(const fs::path& root) {
    std::string base = read_file(root / "Content/Paks/base.pak");
    const std::string patch = noise(MiB, 300);
    base.replace(20 * MiB, patch.size(), patch);
    write_file(root / "Content/Paks/base.pak", base);
    write_file(root / "Content/Paks/extra.pak",
               read_file(root / "Content/Paks/extra.pak") + noise(2 * MiB, 301));
    write_file(root / "Content/Config/defaults.ini", "[Game]\nQuality=Epic\n");
    write_file(root / "Content/Paks/patch_1.pak", noise(4 * MiB, 302));
    fs::remove(root / "Content/Movies/intro.bk2");
}

patcher::Manifest read_manifest(const fs::path& cloud, const std::string& version) {
    auto m = patcher::parse_manifest(read_file(cloud / "releases" / version / "manifest.json"));
    EXPECT_TRUE(m) << m.error().display();
    return m ? *m : patcher::Manifest{};
}

std::map<std::string, std::uint64_t> distinct_chunks(const patcher::Manifest& m) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& f : m.files) {
        for (const auto& c : f.chunks) out.emplace(c.sha256, c.size);
    }
    return out;
}

// A number field of a compact JSON object such as the sync summary.
std::uint64_t field(const std::string& json, const std::string& key) {
    const std::string at = "\"" + key + "\":";
    const auto pos = json.find(at);
    EXPECT_NE(pos, std::string::npos) << key << " in " << json;
    return pos == std::string::npos ? ~0ULL : std::stoull(json.substr(pos + at.size()));
}

// Every regular file under root, relative, the state folder left out.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == ".tirnel-update") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).generic_string());
    }
    return out;
}

// sha256sum's lines for the given files, run in folder.
std::string sha256sum(const fs::path& folder, const std::set<std::string>& files) {
    std::vector<std::string> argv = {"/usr/bin/sha256sum", "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = run_process(argv, {.cwd = folder.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(ReleaseCycle, PackServeInstallUpdateRepair) {
    ScratchDir tmp;
    const fs::path build = tmp.path() / "build";
    const fs::path cloud = tmp.path() / "cloud";
    const fs::path install = tmp.path() / "install";
    generate_build(build);
    const auto tool = [](std::vector<std::string> args, ProcessOptions options = {}) {
        args.insert(args.begin(), stavemill_path());
        return run_process(args, options);
    };

    // 1.0.0: everything but the .PDB and the Saved folder.
    auto packed = tool({"pack", build.string(), cloud.string(), "1.0.0"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const auto v1 = read_manifest(cloud, "1.0.0");
    std::set<std::string> shipped_v1 = files_under(build);
    shipped_v1.erase("Engine/Binaries/Win64/Kestrun-Win64-Shipping.PDB");
    shipped_v1.erase("Saved/Config/Windows/GameUserSettings.ini");
    EXPECT_EQ(packed.out, "{\"bytes\":" + std::to_string(v1.total_size) + ",\"files\":" +
                              std::to_string(shipped_v1.size()) + ",\"version\":\"1.0.0\"}\n");

    change_build(build);
    packed = tool({"pack", build.string(), cloud.string(), "1.1.0"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const auto v2 = read_manifest(cloud, "1.1.0");
    std::set<std::string> shipped_v2 = files_under(build);
    shipped_v2.erase("Engine/Binaries/Win64/Kestrun-Win64-Shipping.PDB");
    shipped_v2.erase("Saved/Config/Windows/GameUserSettings.ini");
    ASSERT_EQ(v2.file_count, shipped_v2.size());

    NginxServer nginx(cloud);
    const ProcessOptions trust = {
        .env = {{"TIRNEL_TEST_CA_BUNDLE", NginxServer::certificate().string()}}};
    const std::string url = nginx.https_url();

    // First install: each distinct chunk once.
    auto synced = tool({"sync", url, install.string(), "1.0.0"}, trust);
    ASSERT_EQ(synced.status, 0) << synced.err;
    const auto chunks_v1 = distinct_chunks(v1);
    std::uint64_t bytes_v1 = 0;
    for (const auto& [hash, size] : chunks_v1) bytes_v1 += size;
    EXPECT_EQ(field(synced.out, "bytes_downloaded"), bytes_v1);
    EXPECT_EQ(field(synced.out, "files_downloaded"), v1.file_count);
    EXPECT_LT(bytes_v1, v1.total_size);  // the repeated regions are fetched once
    EXPECT_EQ(files_under(install), shipped_v1);

    // Update: only the chunks that 1.0.0 lacks travel.
    synced = tool({"sync", url, install.string(), "1.1.0"}, trust);
    ASSERT_EQ(synced.status, 0) << synced.err;
    std::uint64_t new_bytes = 0;
    for (const auto& [hash, size] : distinct_chunks(v2)) {
        if (!chunks_v1.contains(hash)) new_bytes += size;
    }
    EXPECT_EQ(field(synced.out, "bytes_downloaded"), new_bytes);
    EXPECT_LT(new_bytes, 12 * MiB);
    EXPECT_EQ(field(synced.out, "files_removed"), 1u);
    EXPECT_EQ(files_under(install), shipped_v2);

    // A damaged file of the same size is found and repaired by verify.
    std::string damaged = read_file(install / "Content/Paks/base.pak");
    damaged[30 * MiB] ^= 0x5a;
    write_file(install / "Content/Paks/base.pak", damaged);
    const auto verified = tool({"verify", url, install.string(), "1.1.0"}, trust);
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(field(verified.out, "files_downloaded"), 1u);
    EXPECT_EQ(field(verified.out, "files_hashed"), v2.file_count);

    EXPECT_EQ(files_under(install), shipped_v2);
    const std::string expected = sha256sum(build, shipped_v2);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'),
              static_cast<long>(shipped_v2.size()));
    EXPECT_EQ(sha256sum(install, shipped_v2), expected);
}

}  // namespace
}  // namespace tirnel::test
