// sync and verify through the real binary against a loopback server.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "patcher/config.hpp"
#include "patcher/local.hpp"
#include "patcher/progress.hpp"
#include "support/http_server.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

// The line ends are dropped and a final newline adds no empty entry: "a\nb\n" gives "a" and "b".
// Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class SyncCli : public ::testing::Test {
  protected:
    // The folder is served before anything is in it; each test publishes into it later.
    SyncCli() { server.serve_folder(served); }

    // The command runs inside tmp, so a relative install_arg such as "game" means the same folder
    // as the install member.
    ProcessResult run(const std::string& command, const std::string& url,
                      const std::string& install_arg, const std::string& version) {
        // Retry waits shortened, as in every test that provokes them.
        return stavemill({command, url, install_arg, version},
                         {.cwd = tmp.path().string(), .env = {{"TIRNEL_TEST_TIME_SCALE", "0.01"}}});
    }

    // The order of these members matters: served and install are built from tmp, and builder from
    // served.
    ScratchDir tmp;
    fs::path served = tmp.path() / "served";
    fs::path install = tmp.path() / "game";
    HttpServer server;
    ReleaseBuilder builder{served, 1024};
    const std::vector<SourceFile> files = {
        {"Kestrun.exe", random_bytes(5000, 1)},
        {"Content/Paks/base.pak", random_bytes(9000, 2)},
        {"Content/empty.txt", ""},
    };
};

TEST_F(SyncCli, SyncPrintsProgressLinesAndTheSummary) {
    const auto manifest = builder.publish("1.0.0", files);
    // The first chunk request fails once: its retry notice reaches the console.
    const auto& first_chunk = manifest.files[0].chunks[0].sha256;
    // The scripted answers are used in turn: a 503 first, then the real chunk. The chunk is read
    // from the served folder, so publish has to come before this.
    server.script("/" + patcher::chunk_object_path(first_chunk),
                  {Response::status_only(503),
                   Response::ok(read_file(served / patcher::chunk_object_path(first_chunk)))});

    // A relative INSTALL is taken against the current folder; trailing "/" go.
    const auto r = run("sync", server.url() + "///", "game/./x/..", "1.0.0");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : files) EXPECT_EQ(read_file(install / f.path), f.content) << f.path;
    // All three files count as downloaded, the empty one too, and the bytes are 5000 + 9000 + 0 =
    // 14000.
    EXPECT_EQ(r.out, patcher::serialize_sync_summary({.version = "1.0.0",
                                                      .files_downloaded = 3,
                                                      .bytes_downloaded = manifest.total_size}) +
                         "\n");

    std::vector<std::string> progress;
    for (const std::string& line : lines_of(r.err)) {
        if (line.starts_with("[fetch] ")) continue;  // the engine's own warning
        progress.push_back(line);
    }
    // front() and back() below need at least one line.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "fetching-manifest 0/0");
    EXPECT_EQ(progress.back(), "complete 3/3");
    // A line is a label followed by "done/total", and the label is either a lower-case word with
    // hyphens or the retry notice, which carries its own attempt count. In this raw string the \x
    // escapes reach the regex engine, which reads them as the three UTF-8 bytes of the dash; in
    // the plain literal further down the compiler turns them into the same bytes.
    const std::regex form(
        R"(([a-z-]+|Connection interrupted \xE2\x80\x94 retrying \d+/\d+) \d+/\d+)");
    int notices = 0;
    for (const std::string& line : progress) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        EXPECT_FALSE(line.starts_with("downloading")) << line;
        // The bool adds 1 for each match. The first attempt failed, so the notice speaks of
        // attempt 2, and the single 503 allows just one such notice.
        notices += line.starts_with("Connection interrupted \xE2\x80\x94 retrying 2/");
    }
    EXPECT_EQ(notices, 1);
    for (const char* expected :
         {"scanning-existing 0/3", "preparing-update 0/3", "installing 3/3", "finalizing 0/0"}) {
        // These lines may stand anywhere; only the first and the last line have a fixed place.
        EXPECT_NE(std::find(progress.begin(), progress.end(), expected), progress.end())
            << expected;
    }
    for (const auto& request : server.requests()) {
        // The URL was given with "///" at its end, so slashes that were kept would show up here as
        // a double one.
        EXPECT_EQ(request.path.find("//"), std::string::npos) << request.path;
    }
}

TEST_F(SyncCli, VerifyHashesEveryFileOfAnUpToDateFolder) {
    builder.publish("1.0.0", files);
    ASSERT_EQ(run("sync", server.url(), install.string(), "1.0.0").status, 0);

    // A second sync trusts the verification cache; verify does not.
    const auto again = run("sync", server.url(), install.string(), "1.0.0");
    // The three files are counted as cached here and as hashed in the verify run below, which is
    // how the summary tells the two commands apart.
    EXPECT_EQ(again.out, patcher::serialize_sync_summary(
                             {.version = "1.0.0", .already_up_to_date = true, .files_cached = 3}) +
                             "\n");
    const auto verified = run("verify", server.url(), install.string(), "1.0.0");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out,
              patcher::serialize_sync_summary(
                  {.version = "1.0.0", .already_up_to_date = true, .files_hashed = 3}) +
                  "\n");

    // A changed file is put right by verify only.
    write_file(install / "Content/Paks/base.pak", std::string(9000, 'z'));
    // The replacement is also 9000 bytes long, so the size does not give the change away; the
    // content has to be read.
    const auto repaired = run("verify", server.url(), install.string(), "1.0.0");
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(read_file(install / "Content/Paks/base.pak"), files[1].content);
    // The comma belongs to the search text: without it, a count such as 10 would match as well.
    EXPECT_NE(repaired.out.find("\"files_downloaded\":1,"), std::string::npos) << repaired.out;
}

TEST_F(SyncCli, TheLockComesBeforeTheVersionRule) {
    const auto r = run("sync", server.url(), install.string(), "..");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Other(\"invalid release version\")\n");
    // The lock file exists although the version was refused, so the lock was taken first. No
    // request reached the server either.
    EXPECT_TRUE(fs::exists(patcher::state_dir(install) / "install.lock"));
    EXPECT_TRUE(server.requests().empty());

    // While another process holds the lock, the run stops before the rule.
    patcher::LauncherConfig config{.install_dir = install, .data_dir = patcher::state_dir(install)};
    // The data folder in config is the state folder in which install.lock was just seen, so test
    // and command compete for the same lock. The result stays in scope until the loop below is
    // done.
    auto held = patcher::acquire_install_lock(config);
    ASSERT_TRUE(held) << held.error().display();
    for (const std::string command : {"sync", "verify"}) {
        // ".." must give the busy error too and not "invalid release version", which shows that
        // the lock is tried first.
        for (const std::string version : {"1.0.0", ".."}) {
            const auto busy = run(command, server.url(), install.string(), version);
            EXPECT_EQ(busy.status, 1);
            EXPECT_EQ(busy.out, "");
            // Only the start and the end are compared; the reason between them is left open.
            EXPECT_TRUE(busy.err.starts_with("Error: Other(\"installation is busy: ")) << busy.err;
            EXPECT_TRUE(busy.err.ends_with("\")\n")) << busy.err;
        }
    }
}

TEST_F(SyncCli, AProgressLineThatCannotBeWrittenStopsWith101) {
    builder.publish("1.0.0", files);
    // Stream "2" is stderr, where the progress lines go. Stdout still works, so its being empty
    // shows that the run stopped before the summary.
    const auto r =
        stavemill_with_full_stream("2", {"sync", server.url(), install.string(), "1.0.0"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tirnel::test
