// sync and verify of the Windows stavemill under wine from this build's
// loopback servers: nginx over HTTPS and the scripted server over HTTP.

#include <gtest/gtest.h>

#include "patcher/manifest.hpp"
#include "patcher/progress.hpp"
#include "support/http_server.hpp"
#include "support/nginx.hpp"
#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "wine_tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

class WineSync : public ::testing::Test {
  protected:
    ProcessResult run(const std::string& command, const std::string& url,
                      const std::string& version) {
        return windows_stavemill(
            {command, url, windows_path(install), version},
            {.env = {{"TIRNEL_TEST_CA_BUNDLE", windows_path(NginxServer::certificate())}}});
    }

    ScratchDir tmp{"tirnel-wine", wine_scratch_base()};
    fs::path served = tmp.path() / "served";
    // Names outside ASCII, in the install folder as in the release: Windows
    // reads narrow text in the ANSI code page, so each must pass as UTF-8.
    fs::path install = tmp.path() / "Spiele" /
                       "\xC3\x9C"
                       "ber";
    ReleaseBuilder builder{served, 1024};
    const std::vector<SourceFile> files = {
        {"Kestrun.exe", random_bytes(5000, 1)},
        {"Content/Paks/b\xC3\xA4se level.pak", random_bytes(9000, 2)},
        {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/\xC3\xBC"
         "ber.bin",
         ""},
    };
};

// wine's Schannel matches the host name only against the certificate's DNS
// names, not its IP address: the same loopback server, named "localhost".
std::string by_name(std::string url) {
    const std::string ip = "127.0.0.1";
    url.replace(url.find(ip), ip.size(), "localhost");
    return url;
}

TEST_F(WineSync, InstallsOverHttpsThenVerifiesAndRepairs) {
    const auto manifest = builder.publish("1.0.0", files);
    NginxServer nginx(served);
    const std::string url = by_name(nginx.https_url());
    const auto r = run("sync", url, "1.0.0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patcher::serialize_sync_summary({.version = "1.0.0",
                                                      .files_downloaded = 3,
                                                      .bytes_downloaded = manifest.total_size}) +
                         "\n");
    EXPECT_TRUE(r.err.starts_with("fetching-manifest 0/0\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("complete 3/3\n")) << r.err;
    for (const auto& f : files) EXPECT_EQ(read_file(install / f.path), f.content) << f.path;
    // The install folder is recorded in its Windows form.
    const std::string local = read_file(install / ".tirnel-update/local-manifest.json");
    std::string expected = windows_path(install);
    for (std::size_t at = 0; (at = expected.find('\\', at)) != std::string::npos; at += 2) {
        expected.insert(at, 1, '\\');
    }
    EXPECT_NE(local.find("\"install_dir\": \"" + expected + "\""), std::string::npos) << local;

    const auto again = run("sync", url, "1.0.0");
    EXPECT_EQ(again.out, patcher::serialize_sync_summary(
                             {.version = "1.0.0", .already_up_to_date = true, .files_cached = 3}) +
                             "\n");
    write_file(install / files[1].path, std::string(9000, 'z'));
    const auto repaired = run("verify", url, "1.0.0");
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(read_file(install / files[1].path), files[1].content);
    EXPECT_NE(repaired.out.find("\"files_downloaded\":1,"), std::string::npos) << repaired.out;
}

TEST_F(WineSync, RetriesAFailedChunkOverHttpWithTheNoticeLine) {
    const auto manifest = builder.publish("1.0.0", files);
    HttpServer server;
    server.serve_folder(served);
    const auto& first_chunk = manifest.files[0].chunks[0].sha256;
    server.script("/" + patcher::chunk_object_path(first_chunk),
                  {Response::status_only(503),
                   Response::ok(read_file(served / patcher::chunk_object_path(first_chunk)))});
    const auto r = run("sync", server.url(), "1.0.0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nConnection interrupted \xE2\x80\x94 retrying 2/"), std::string::npos)
        << r.err;
    for (const auto& f : files) EXPECT_EQ(read_file(install / f.path), f.content) << f.path;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), "tirnel-launcher/0.2.13");
    }
}

// Windows takes "Über.pak" and "über.pak" for one file: the update that
// renames it must not delete it as the previous release's stale file.
TEST_F(WineSync, ARenameInLetterCaseOutsideAsciiKeepsTheFile) {
    const std::string pak = random_bytes(7000, 3);
    builder.publish("3.0.0", {{"Kestrun.exe", "exe"}, {"Content/\303\234ber.pak", pak}});
    builder.publish("3.1.0", {{"Kestrun.exe", "exe"}, {"Content/\303\274ber.pak", pak}});
    HttpServer server;
    server.serve_folder(served);
    const auto first = run("sync", server.url(), "3.0.0");
    ASSERT_EQ(first.status, 0) << first.err;

    const auto renamed = run("sync", server.url(), "3.1.0");
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_NE(renamed.out.find("\"files_removed\":0,"), std::string::npos) << renamed.out;
    // The volume keeps the name it has; wine's C: is a Linux folder.
    EXPECT_EQ(read_file(install / "Content/\303\234ber.pak"), pak);
    const auto again = run("sync", server.url(), "3.1.0");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, patcher::serialize_sync_summary({.version = "3.1.0",
                                                          .already_up_to_date = true,
                                                          .files_cached = 2}) +
                             "\n");
}

}  // namespace
}  // namespace tirnel::test
