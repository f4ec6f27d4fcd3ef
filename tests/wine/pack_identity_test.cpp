// A pack under wine gives the manifest and chunks of the Linux pack of the
// same folder, byte for byte but for the creation time and the file order:
// the walk keeps each platform's listing order, which is sorted by name on
// Windows and wine and hashed on Linux.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "patcher/manifest.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "wine_tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

std::string without_created_at(std::string text) {
    return std::regex_replace(text, std::regex("\"created_at\": \"[0-9]+\""),
                              "\"created_at\": \"T\"");
}

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
    }
    return out;
}

TEST(WinePack, ManifestAndChunksMatchTheLinuxPack) {
    ScratchDir tmp{"tirnel-wine", wine_scratch_base()};
    const fs::path source = tmp / "build";
    // Names that Windows spells differently (non-ASCII, spaces), folders in
    // an order the two file systems list differently, an empty file, a file
    // of many chunks and files the pack leaves out.
    write_file(source / "Kestrun.exe", random_bytes(70'000, 1));
    write_file(source / "Content/Paks/b\xC3\xA4se level.pak", random_bytes(5 << 20, 2));
    write_file(source / "Content/Paks/a.pak", random_bytes(300'000, 3));
    write_file(source / "Content/Z/empty.txt", "");
    write_file(source / "Content/z2/\xE2\x9C\x93.ini", "[x]\n");
    write_file(source /
                   "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/\xC3\xBC"
                   "ber.bin",
               "x");
    write_file(source / "Kestrun.pdb", "left out");
    write_file(source / "Saved/Logs/run.log", "left out");

    const auto on_linux =
        linux_stavemill({"pack", source.string(), (tmp / "linux").string(), "1.2.0"});
    ASSERT_EQ(on_linux.status, 0) << on_linux.err;
    const auto on_windows =
        windows_stavemill({"pack", windows_path(source), windows_path(tmp / "windows"), "1.2.0"});
    ASSERT_EQ(on_windows.status, 0) << on_windows.err;
    EXPECT_EQ(on_windows.out, on_linux.out);
    EXPECT_EQ(on_windows.err, on_linux.err);

    const std::string linux_manifest = read_file(tmp / "linux/releases/1.2.0/manifest.json");
    const std::string windows_manifest = read_file(tmp / "windows/releases/1.2.0/manifest.json");
    auto linux_parsed = patcher::parse_manifest(linux_manifest);
    auto windows_parsed = patcher::parse_manifest(windows_manifest);
    ASSERT_TRUE(linux_parsed && windows_parsed);
    // Windows order: depth first, each folder's names sorted.
    std::vector<std::string> windows_order;
    for (const auto& f : windows_parsed->files) windows_order.push_back(f.path);
    EXPECT_EQ(windows_order,
              (std::vector<std::string>{"Content/Paks/a.pak", "Content/Paks/b\xC3\xA4se level.pak",
                                        "Content/Z/empty.txt", "Content/z2/\xE2\x9C\x93.ini",
                                        "Kestrun.exe",
                                        "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/\xC3\xBC"
                                        "ber.bin"}));
    // The Linux manifest in that order is the Windows one, byte for byte.
    std::ranges::sort(linux_parsed->files, {}, [&](const patcher::FileEntry& f) {
        return std::ranges::find(windows_order, f.path) - windows_order.begin();
    });
    linux_parsed->created_at = windows_parsed->created_at;
    EXPECT_EQ(patcher::write_manifest(*linux_parsed, patcher::JsonStyle::Pretty), windows_manifest);
    EXPECT_EQ(without_created_at(windows_manifest).size(),
              without_created_at(linux_manifest).size());
    EXPECT_EQ(files_below(tmp / "windows"), files_below(tmp / "linux"));
    for (const std::string& name : files_below(tmp / "linux")) {
        if (name.ends_with("manifest.json")) continue;
        EXPECT_EQ(read_file(tmp / "windows" / name), read_file(tmp / "linux" / name)) << name;
    }
}

}  // namespace
}  // namespace tirnel::test
