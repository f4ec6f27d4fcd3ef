// The release tool's command table and output contract, through the real binary.

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace tirnel::test {
namespace {

// The message stands in quotes inside the line, and the closing newline belongs to it, because the
// tests compare the whole of stderr.
const std::string k_usage_line =
    "Error: \"usage: stavemill pack SOURCE CLOUD VERSION | sync URL INSTALL VERSION | verify URL "
    "INSTALL "
    "VERSION | verify-launcher INSTALLER SIG CONFIG | validate (JSON on stdin)\"\n";

// Puts the program path in front, so args holds only the words after the program name. Without
// stdin_data the input is empty.
ProcessResult stavemill(std::vector<std::string> args, std::string stdin_data = "") {
    args.insert(args.begin(), stavemill_path());
    return run_process(args, {.stdin_data = std::move(stdin_data)});
}

TEST(StavemillCli, ArgumentTable) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The number of words is judged before the command name: none, one unknown word, two, three or
    // five give the usage line, while four words with an unmatched first one give "unknown
    // command". That is why "validate" with three more words is an unknown command and not a usage
    // error. Names match exactly, so a capital letter or a trailing space is enough to miss.
    const Case cases[] = {
        {{}, k_usage_line},
        {{"validate", "extra"}, k_usage_line},
        {{"pack", "src", "cloud"}, k_usage_line},
        {{"frobnicate"}, k_usage_line},
        {{"a", "b", "c", "d", "e"}, k_usage_line},
        {{"validate", "a", "b", "c"}, "Error: \"unknown command\"\n"},
        {{"Pack", "a", "b", "c"}, "Error: \"unknown command\"\n"},
        {{"verify-launcher ", "a", "b", "c"}, "Error: \"unknown command\"\n"},
    };
    for (const auto& c : cases) {
        // The row without arguments has no args[0] to name it by.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        auto r = stavemill(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(StavemillCli, ArgumentThatIsNotUnicodeStopsWith101) {
    // The byte 0xff occurs in no UTF-8 text. Status 101 sets this stop apart from the reported
    // errors, which end with 1.
    auto r = stavemill({"validate\xff"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
}

// The raw string keeps its line breaks, so the manifest is four lines long, and the error position
// expected below counts on that. The file has a single chunk, hence the same hash and size for
// both, and its 3 bytes equal total_size.
const std::string k_valid_manifest = R"({"manifest_version":2,"version":"1.0.0","created_at":"1",
"executable":"Kestrun.exe","total_size":3,"file_count":1,"files":[{"path":"Kestrun.exe",
"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3,
"chunks":[{"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3}]}]})";

TEST(StavemillCli, Validate) {
    struct Case {
        const char* name;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"valid, blank lines after", k_valid_manifest + "\n\n  \r\n", 0, "{\"valid\":true}\n", ""},
        {"second value", k_valid_manifest + " {}", 1, "",
         "Error: Error(\"trailing characters\", line: 4, column: 102)\n"},
        {"empty", "", 1, "", "Error: Error(\"EOF while parsing a value\", line: 1, column: 0)\n"},
        {"rule broken", R"({"manifest_version":2,"version":"..","created_at":"1","executable":"a",
"total_size":0,"file_count":0,"files":[]})",
         1, "", "Error: Other(\"invalid v2 manifest\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = stavemill({"validate"}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(StavemillCli, SyncWithEmptyInstallFailsBeforeAnyLock) {
    // The empty INSTALL still counts as a word, so the run has its four words and gets past the
    // usage check to the path error.
    auto r = stavemill({"sync", "http://127.0.0.1:1", "", "1.0.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "Error: Custom { kind: InvalidInput, error: \"cannot make an empty path absolute\" }\n");
}

}  // namespace
}  // namespace tirnel::test
