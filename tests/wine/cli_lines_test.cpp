// The Windows stavemill's console lines: byte for byte the Linux ones where
// no operating-system text is involved, Windows' own error forms where it is.

#include <gtest/gtest.h>

#include <regex>

#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "wine_tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

TEST(WineCli, SameLinesAsLinuxForArgumentsAndValidation) {
    ScratchDir tmp{"tirnel-wine", wine_scratch_base()};
    ReleaseBuilder builder(tmp.path(), 1024);
    const auto manifest = builder.publish("1.0.0", {{"Kestrun.exe", random_bytes(3000, 1)}});
    const std::string manifest_text = read_file(tmp / "releases/1.0.0/manifest.json");
    struct Case {
        std::vector<std::string> args;
        std::string stdin_data;
    };
    const Case cases[] = {
        {{}, ""},
        {{"Pack", "a", "b", "c"}, ""},
        {{"validate", "extra"}, ""},
        {{"validate"}, manifest_text},
        // CR LF line ends and a Ctrl-Z must reach the reader unchanged.
        {{"validate"}, "{\r\n\"manifest_version\": 2\r\n}\x1a"},
        {{"validate"}, ""},
        {{"sync", "http://127.0.0.1:9", "", "1.0.0"}, ""},
        {{"pack", "a", "b", "../x"}, ""},
    };
    for (const Case& c : cases) {
        const auto linux_run = linux_stavemill(c.args, {.stdin_data = c.stdin_data});
        const auto windows_run = windows_stavemill(c.args, {.stdin_data = c.stdin_data});
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(windows_run.status, linux_run.status) << name;
        EXPECT_EQ(windows_run.out, linux_run.out) << name;
        EXPECT_EQ(windows_run.err, linux_run.err) << name;
    }
}

TEST(WineCli, IoErrorsCarryTheWindowsCodeKindAndSystemMessage) {
    ScratchDir tmp{"tirnel-wine", wine_scratch_base()};
    struct Case {
        std::vector<std::string> args;
        std::string code_and_kind;
    };
    const Case cases[] = {
        {{"pack", windows_path(tmp / "missing"), windows_path(tmp / "cloud"), "1.0.0"},
         "code: 2, kind: NotFound"},
        {{"verify-launcher", windows_path(tmp / "none.exe"), windows_path(tmp / "none.sig"),
          windows_path(tmp / "none.json")},
         "code: 2, kind: NotFound"},
    };
    // The message is the system's (wine's texts differ from Windows' own), one
    // line, in the debug quoting of every other text.
    for (const Case& c : cases) {
        const auto r = windows_stavemill(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        const std::regex form("Error: (Io\\()?Os \\{ " + c.code_and_kind +
                              ", message: \"[^\"\\r\\n]+\" \\}\\)?\n");
        EXPECT_TRUE(std::regex_match(r.err, form)) << r.err;
    }
}

}  // namespace
}  // namespace tirnel::test
