// pack through the real binary: the result line and the failure lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "patcher/error.hpp"
#include "patcher/paths.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture with its own scratch folder. tmp must stay declared first,
// because source and cloud are built from its path and members initialise in declaration order.
// Neither folder is created here; the tests do that by writing files.
class PackCli : public ::testing::Test {
  protected:
    ScratchDir tmp;
    fs::path source = tmp.path() / "build";
    fs::path cloud = tmp.path() / "cloud";

    ProcessResult pack(const std::string& version) {
        return stavemill({"pack", source.string(), cloud.string(), version});
    }
};

// Three of the four files count: 1234 + 3145728 + 0 = 3146962 bytes. The empty file adds to the
// file count but not to the bytes, and the .pdb adds to neither. Comparing the whole output also
// fixes the key order and the closing newline.
TEST_F(PackCli, PrintsBytesFilesAndVersionInKeyOrder) {
    write_file(source / "Kestrun.exe", random_bytes(1234, 1));
    write_file(source / "Content/level.pak", random_bytes(3 << 20, 2));
    write_file(source / "Content/empty", "");
    write_file(source / "Kestrun.pdb", "left out");

    const auto r = pack("1.0.0-rc_2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "{\"bytes\":" + std::to_string(1234 + (3 << 20)) +
                         ",\"files\":3,\"version\":\"1.0.0-rc_2\"}\n");
    EXPECT_TRUE(fs::exists(cloud / "releases/1.0.0-rc_2/manifest.json"));
}

TEST_F(PackCli, EachFailureIsOneErrorLineAndStatusOne) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string err;
        std::string version = "1.0.0";
        bool cloud_in_source = false;
        bool objects_stored = false;
    };
    // The inner lambda copies path, since it runs later from the loop, when the argument that path
    // refers to is gone.
    const auto build_with = [this](const std::string& path) {
        return [this, path] {
            write_file(source / "Kestrun.exe", "x");
            write_file(source / path, "y");
        };
    };
    const Case cases[] = {
        {"invalid version", build_with("a"), "Other(\"invalid version\")", "1 0"},
        {"missing source", [] {},
         "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
        {"cloud inside source", build_with("a"),
         "Other(\"cloud directory must be outside source\")", "1.0.0", true},
        {"version exists",
         [this] {
             write_file(source / "Kestrun.exe", "x");
             write_file(cloud / "releases/1.0.0/manifest.json", "{}");
         },
         "Other(\"release version already exists; use a new version\")"},
        {"link in a left-out folder",
         [this] {
             // The link resolves to the real Kestrun.exe, so the refusal is not about a dangling
             // target.
             write_file(source / "Kestrun.exe", "x");
             fs::create_directories(source / "Saved");
             fs::create_symlink("../Kestrun.exe", source / "Saved/link");
         },
         "Other(\"symlink in release\")"},
        {"unsafe name", build_with("bin/aux.dll"),
         patcher::check_windows_path("bin/aux.dll").error().debug()},
        {"names Windows takes for one",
         [this] {
             // The two names differ in one byte, 84 against A4, so a file system that compares
             // bytes keeps both while pack must refuse them.
             write_file(source / "Kestrun.exe", "x");
             write_file(source / "\xC3\x84pfel", "a file");
             write_file(source / "\xC3\xA4pfel/kern.pak", "in a folder");
         },
         patcher::other_error("file/directory collision: \xC3\x84pfel and \xC3\xA4pfel/").debug()},
        {"no top-level executable", [this] { write_file(source / "Game/Kestrun.exe", "x"); },
         "Other(\"manifest totals or executable invalid\")", "1.0.0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share both folders and mostly the version 1.0.0, so a manifest left by one would
        // change the outcome of the next.
        fs::remove_all(source);
        fs::remove_all(cloud);
        c.arrange();
        const fs::path target = c.cloud_in_source ? source / "out" : cloud;
        // An empty string here means that no manifest stood there before; the checks below branch
        // on it.
        const std::string manifest_before = fs::exists(target / "releases/1.0.0/manifest.json")
                                                ? read_file(target / "releases/1.0.0/manifest.json")
                                                : "";
        auto r = stavemill({"pack", source.string(), target.string(), c.version});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.err + "\n");
        // Only the case without a top-level executable expects stored objects: there the failure
        // comes after the files were stored. The others must fail before that.
        EXPECT_EQ(fs::exists(target / "files"), c.objects_stored);
        // A refused pack must not create the releases folder, and a manifest that was already
        // there must keep its content, "{}" in the one case that has it.
        if (manifest_before.empty()) {
            EXPECT_FALSE(fs::exists(target / "releases"));
        } else {
            EXPECT_EQ(read_file(target / "releases/1.0.0/manifest.json"), manifest_before);
        }
    }
}

// The build is a valid one, so what fails is the write of the result line to standard output. The
// status differs from the 1 of a refused pack.
TEST_F(PackCli, AResultThatCannotBeWrittenStopsWith101) {
    write_file(source / "Kestrun.exe", "x");
    auto r = stavemill_with_full_stream("1", {"pack", source.string(), cloud.string(), "1.0.0"});
    EXPECT_EQ(r.status, 101);
}

}  // namespace
}  // namespace tirnel::test
