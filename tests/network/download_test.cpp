// The chunk download against the scripted loopback server: the source walk and
// its attempt limits, waits, the failure table, cancelling and progress.

#include "patcher/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "patcher/http.hpp"
#include "patcher/time_scale.hpp"
#include "support/http_server.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpServer;
using test::Response;
using Clock = std::chrono::steady_clock;

// Runs download_chunks against a loopback HttpServer that answers by path with scripted responses.
// The fixture's chunk() registers random content under its SHA-256, a test scripts answers for the
// paths under /p, /w and /o, and download() makes the call while collecting progress records and
// stderr for the assertions. The chunk set, cancel flag, byte counter and records are fixture
// members, so they carry over between download() calls within one test, and looped cases clear
// what they compare. Waits and limits are shrunk by a time scale, which SetUp sets and TearDown
// puts back.
std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        static const char* hex = "0123456789abcdef";
        // High nibble first, so byte 0x3f becomes "3f" and the 32-byte digest becomes 64 lowercase
        // characters.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// The standard fixes the output of mt19937, so a given n and seed yield the same bytes on each
// run; the cast keeps the low byte of each number. Different seeds give a test chunks with
// different hashes.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// A file that cannot be opened yields an empty string, so a missing chunk shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first four characters of the hash become two folder levels: "abcdef" maps to
// "/files/ab/cd/abcdef". The hash needs at least two characters, or the second substr throws.
std::string object_path(const std::string& h) {
    return "/files/" + h.substr(0, 2) + "/" + h.substr(2, 2) + "/" + h;
}

// The em dash inside the retry notices; expected texts are built with it so that they match byte
// for byte.
const std::string k_dash = "\u2014";

class DownloadTest : public testing::Test {
  protected:
    void SetUp() override {
        // At a hundredth of real time the 500 ms wait after a first failure lasts 5 ms, and the 30
        // s stall limit 300 ms.
        set_time_scale_for_tests(0.01);
        dir = fs::temp_directory_path() /
              ("tirnel-download-" + std::to_string(std::random_device{}()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name already holds a random number and the test's name; removing first makes sure
        // that a leftover folder of the same name cannot lend files to this run.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Only the path is set here. The folder is left for download_chunks to create, which lets
        // a test put something else in its place.
        chunk_dir = dir / "chunks";
        // Three loopback "servers" on one port, told apart by path.
        set_download_bases_for_tests(
            DownloadBases{server.url("/p/v2"), server.url("/w/v2"), server.url("/o/v2")});
    }
    void TearDown() override {
        // The bases and the time scale live outside the fixture, so both must be reset, or a later
        // test would inherit the URLs of a server that no longer runs.
        set_download_bases_for_tests(std::nullopt);
        set_time_scale_for_tests(1.0);
        fs::remove_all(dir);
    }

    // A chunk of n random bytes; returns its hash.
    std::string chunk(std::size_t n, unsigned seed) {
        std::string data = random_bytes(n, seed);
        std::string h = sha256_hex(data);
        // content keeps the bytes for scripting and comparing, while chunks is the set handed to
        // download_chunks, with n as the size it checks the body against.
        content[h] = data;
        chunks[h] = n;
        return h;
    }
    // Gives the path below one of the three bases: on("p", h) with a hash starting "abcd" is
    // "/p/v2/files/ab/cd/" followed by the hash.
    std::string on(const char* source, const std::string& h) {
        return std::string("/") + source + "/v2" + object_path(h);
    }
    // h must come from chunk(), since content[h] on an unknown key would insert an empty string
    // and serve that.
    void serve_everywhere(const std::string& h) {
        for (const char* s : {"p", "w", "o"}) server.script(on(s, h), Response::ok(content[h]));
    }

    // An empty patch_url means the first built-in base, so the walk covers p, w and o; a URL
    // outside the bases is a source on its own. log is replaced by each call, while records and
    // downloaded keep growing until a test clears them.
    Result<void> download(std::string patch_url = "") {
        if (patch_url.empty()) patch_url = server.url("/p/v2");
        // records has no lock, so the sink must not be called from two threads at once.
        ProgressSink sink = [this](SyncProgress p) { records.push_back(std::move(p)); };
        // The 7 has nothing to do with the chunks; it comes back as files_total in the records.
        ChunkProgress progress{sink, 7, total_size()};
        // GoogleTest allows one stderr capture at a time, so nothing between this call and
        // GetCapturedStderr may return early.
        testing::internal::CaptureStderr();
        auto result = download_chunks(chunks, chunk_dir, patch_url, cancel, downloaded, progress);
        log = testing::internal::GetCapturedStderr();
        return result;
    }
    std::uint64_t total_size() const {
        std::uint64_t t = 0;
        for (auto& [h, s] : chunks) t += s;
        return t;
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (auto& r : records) out.push_back(r.phase);
        return out;
    }
    // Each failed attempt that is logged ends in one newline, so this count is compared with the
    // number of such attempts.
    std::size_t log_lines() const {
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    // GoogleTest builds a new fixture object for each test, so scripts, records and counters start
    // out empty.
    HttpServer server;
    fs::path dir, chunk_dir;
    ChunkSet chunks;
    std::map<std::string, std::string> content;
    // Atomic because the cancel tests set it from a second thread while download_chunks is
    // running.
    std::atomic<bool> cancel{false};
    // No reset happens between calls: after a 1000-byte chunk a second download() starts at 1000,
    // which the retry notice test depends on.
    std::atomic<std::uint64_t> downloaded{0};
    std::vector<SyncProgress> records;
    std::string log;
};

TEST_F(DownloadTest, FetchesEveryChunkFourAtATime) {
    for (unsigned i = 0; i < 12; ++i) {
        // Sizes run from 1000 to 56000 bytes, 342000 in total, and differ per chunk, so files of
        // different length are in flight together.
        std::string h = chunk(1000 + i * 5000, i);
        // The delay keeps each request open long enough for the server to see several at once.
        server.script(on("p", h), Response{.body = content[h], .head_delay = 50ms});
    }
    ASSERT_TRUE(download());
    for (auto& [h, data] : content) EXPECT_EQ(read_file(chunk_dir / h), data);
    // Equality checks both sides: the limit is reached and never exceeded.
    EXPECT_EQ(server.max_concurrent(), k_chunks_in_flight);
    EXPECT_EQ(downloaded.load(), total_size());
    // One "downloading" record per chunk, bytes_done rising to the total.
    ASSERT_EQ(records.size(), 12u);
    std::uint64_t last = 0;
    for (auto& r : records) {
        EXPECT_EQ(r.phase, "downloading");
        EXPECT_EQ(r.current_file, std::nullopt);
        EXPECT_EQ(r.files_done, 0u);
        EXPECT_EQ(r.files_total, 7u);
        EXPECT_EQ(r.bytes_total, total_size());
        // Strictly greater, with last starting at 0, so even the first record must carry bytes.
        // The order in which the chunks finish is left open.
        EXPECT_GT(r.bytes_done, last);
        last = r.bytes_done;
    }
    EXPECT_EQ(last, total_size());
    EXPECT_EQ(log, "");
    // Without a Range header each request asks for the whole chunk.
    for (auto& r : server.requests()) EXPECT_EQ(r.headers.count("range"), 0u);
}

// An empty set is a success and not an error, and it causes neither a request nor a progress
// record.
TEST_F(DownloadTest, EmptySetSucceedsSilently) {
    ASSERT_TRUE(download());
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, CutOrMissingMovesToNextSourceAtOnce) {
    struct Case {
        const char* name;
        Response first;
    };
    const Case cases[] = {
        {"404", Response::status_only(404)},
        {"403", Response::status_only(403)},
        {"cut body", Response{.body = std::string(5000, 'a'), .cut_after = 100}},
    };
    // A new seed per case gives a new hash and so a new path, which keeps the request counts of
    // one case free of the earlier ones.
    unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chunks.clear();
        records.clear();
        std::string h = chunk(5000, seed++);
        server.script(on("p", h), c.first);
        server.script(on("w", h), Response::ok(content[h]));
        auto start = Clock::now();
        ASSERT_TRUE(download());
        EXPECT_LT(Clock::now() - start, 1s);
        // One request on p and one on w show the move without a second try; o is never asked
        // because w delivered.
        EXPECT_EQ(server.requests(on("p", h)).size(), 1u);
        EXPECT_EQ(server.requests(on("w", h)).size(), 1u);
        EXPECT_EQ(server.requests(on("o", h)).size(), 0u);
        EXPECT_EQ(log, "");  // no line and no retry notice
        EXPECT_EQ(phases(), std::vector<std::string>{"downloading"});
        EXPECT_EQ(read_file(chunk_dir / h), content[h]);
    }
}

// Each case fails once on p and then succeeds there. The failure classes differ, from a status to
// a bad hash, but all of them must lead to a second request on p and none on w.
TEST_F(DownloadTest, RetriedFailuresStayOnTheSource) {
    struct Case {
        const char* name;
        // A function and not a fixed Response, because the bad answer is derived from the chunk's
        // data, which exists only once the loop has made the chunk.
        std::function<Response(const std::string& data)> first;
        std::string error;  // in the debug line
    };
    const Case cases[] = {
        {"503", [](auto&) { return Response::status_only(503); }, "Status(503)"},
        {"stalled body (read time-out)",
         [](auto& d) { return Response{.body = d, .stall_after = 10}; }, "timeout: true"},
        {"body one byte longer", [](auto& d) { return Response::ok(d + "!"); },
         "Other(\"chunk exceeds manifest size\")"},
        {"body shorter", [](auto& d) { return Response::ok(d.substr(1)); },
         "SizeMismatch { path: "},
        {"wrong bytes",
         [](auto& d) {
             std::string w = d;
             // Flipping one bit keeps the length, so the size check passes and only the hash can
             // reveal the change.
             w[7] ^= 1;
             return Response::ok(w);
         },
         "HashMismatch { path: "},
    };
    unsigned seed = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chunks.clear();
        records.clear();
        std::string h = chunk(3000, seed++);
        // The list is served in order: the first request gets the bad answer, the second the whole
        // chunk.
        server.script(on("p", h), {c.first(content[h]), Response::ok(content[h])});
        ASSERT_TRUE(download());
        EXPECT_EQ(server.requests(on("p", h)).size(), 2u);
        EXPECT_EQ(server.requests(on("w", h)).size(), 0u);
        // rfind with position 0 can match only at the very start, so this tests that the log
        // begins with the text.
        EXPECT_EQ(log.rfind("[fetch] " + server.url(on("p", h)) + " attempt 1/3 failed: ", 0), 0u)
            << log;
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
        EXPECT_EQ(log_lines(), 1u);
        // The notice comes before the second attempt and names it, hence 2/3 after one failure;
        // the first of several sources has three attempts.
        EXPECT_EQ(phases(),
                  (std::vector<std::string>{"Connection interrupted " + k_dash + " retrying 2/3",
                                            "downloading"}));
        EXPECT_EQ(read_file(chunk_dir / h), content[h]);
    }
}

TEST_F(DownloadTest, MismatchErrorsNameTheChunkFile) {
    std::string h = chunk(300, 1);
    // 100 of 300 bytes arrive in full as far as HTTP is concerned, so only the comparison with the
    // manifest size fails.
    server.script(on("p", h), Response::ok(content[h].substr(0, 100)));
    server.script(on("w", h), Response::status_only(404));
    server.script(on("o", h), Response::status_only(404));
    ASSERT_FALSE(download());
    std::string path = (chunk_dir / h).string();
    EXPECT_NE(log.find("SizeMismatch { path: \"" + path + "\", expected: 300, actual: 100 }"),
              std::string::npos)
        << log;
}

TEST_F(DownloadTest, EverySourceFailingRetriesThreeTwentyTwenty) {
    // Even shorter waits, because this walk sits through 40 of them: 1, 2, 4, 8, 16 and then 20 ms
    // each come to about 0.6 s in all.
    set_time_scale_for_tests(0.002);
    std::string h = chunk(100, 3);
    for (const char* s : {"p", "w", "o"}) server.script(on(s, h), Response::status_only(503));
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(server.requests(on("p", h)).size(), 3u);
    EXPECT_EQ(server.requests(on("w", h)).size(), 20u);
    EXPECT_EQ(server.requests(on("o", h)).size(), 20u);
    // One line per failed attempt, the last one on each source included: 3 + 20 + 20.
    EXPECT_EQ(log_lines(), 43u);
    EXPECT_EQ(result.error().display(),
              "Download failed after 20 attempts. Resume to try again; completed chunks are saved. "
              "http: HTTP status server error (503 Service Unavailable) for url (" +
                  server.url(on("o", h)) + ")");
    // Notices before every attempt after the first on each source.
    std::vector<std::string> expected;
    for (int n = 2; n <= 3; ++n)
        expected.push_back(fmt::format("Connection interrupted {} retrying {}/3", k_dash, n));
    for (int src = 0; src < 2; ++src) {
        for (int n = 2; n <= 20; ++n) {
            expected.push_back(fmt::format("Connection interrupted {} retrying {}/20", k_dash, n));
        }
    }
    // 2 notices for p and 19 each for w and o, 40 in all. The full comparison also shows that no
    // "downloading" record was sent, since no chunk was finished.
    EXPECT_EQ(phases(), expected);
    // The sources were walked in order: default server, web site, object storage.
    auto all = server.requests();
    EXPECT_EQ(all.front().path, on("p", h));
    // The indexes follow from the attempts: p takes requests 0 to 2, w takes 3 to 22, and o starts
    // at 23.
    EXPECT_EQ(all[3].path, on("w", h));
    EXPECT_EQ(all[23].path, on("o", h));
}

TEST_F(DownloadTest, LastSourceNotRetryableReturnsRawHttpError) {
    std::string h = chunk(100, 4);
    server.script(on("p", h), Response::status_only(503));
    server.script(on("w", h), Response::status_only(503));
    server.script(on("o", h), Response::status_only(404));
    set_time_scale_for_tests(0.002);
    auto result = download();
    ASSERT_FALSE(result);
    // The 404 ends the last source on its first attempt, so the error is the HttpError itself and
    // not the "Download failed after 20 attempts" text, which belongs to a last source that used
    // up its attempts.
    const HttpError* http = result.error().get_if<HttpError>();
    ASSERT_NE(http, nullptr) << result.error().debug();
    EXPECT_EQ(http->status, 404);
    EXPECT_EQ(http->url, server.url(on("o", h)));
    EXPECT_EQ(server.requests(on("o", h)).size(), 1u);
}

TEST_F(DownloadTest, LoneSourceGetsTwentyAttemptsWithGrowingWaits) {
    set_time_scale_for_tests(0.05);  // waits 25, 50, 100, 200, 400, then 500 ms
    std::string h = chunk(100, 5);
    // Six failures and then the chunk make seven requests with six waits between them.
    std::vector<Response> script(6, Response::status_only(500));
    script.push_back(Response::ok(content[h]));
    server.script("/own" + object_path(h), script);
    ASSERT_TRUE(download(server.url("/own")));
    auto requests = server.requests("/own" + object_path(h));
    ASSERT_EQ(requests.size(), 7u);
    const std::chrono::milliseconds waits[] = {25ms, 50ms, 100ms, 200ms, 400ms, 500ms};
    for (std::size_t i = 0; i < 6; ++i) {
        // The gap also contains the failed round trip, so the wait is a firm lower bound, while
        // the upper bound leaves 80 ms for the machine.
        auto gap = requests[i + 1].time - requests[i].time;
        EXPECT_GE(gap, waits[i]) << i;
        EXPECT_LT(gap, waits[i] + 80ms) << i;
    }
    EXPECT_EQ(phases().front(), "Connection interrupted " + k_dash + " retrying 2/20");
    // Index 5 is the sixth notice, sent after the sixth failure and before attempt 7.
    EXPECT_EQ(phases()[5], "Connection interrupted " + k_dash + " retrying 7/20");
    EXPECT_EQ(log_lines(), 6u);
    EXPECT_NE(log.find("attempt 6/20 failed"), std::string::npos);
}

TEST_F(DownloadTest, RetryNoticeCarriesBytesSoFar) {
    std::string a = chunk(1000, 6);
    server.script(on("p", a), Response::ok(content[a]));
    ASSERT_TRUE(download());
    std::string b = chunk(2000, 7);
    // Only b is left to fetch, but downloaded still holds the 1000 bytes of a.
    chunks.erase(a);
    records.clear();
    server.script(on("p", b), {Response::status_only(503), Response::ok(content[b])});
    // Built by hand because download() would take the total from chunks, now 2000, while the
    // records are to show 3000 for both chunks.
    ChunkProgress progress{ProgressSink([this](SyncProgress p) { records.push_back(p); }), 7, 3000};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        download_chunks(chunks, chunk_dir, server.url("/p/v2"), cancel, downloaded, progress));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(records.size(), 2u);
    // bytes_done is 1000 here, since the failed attempt on b added nothing.
    EXPECT_EQ(records[0], (SyncProgress{"Connection interrupted " + k_dash + " retrying 2/3",
                                        std::nullopt, 0, 7, 1000, 3000}));
    // The 2000 bytes of b on top of the earlier 1000 reach the total.
    EXPECT_EQ(records[1], (SyncProgress{"downloading", std::nullopt, 0, 7, 3000, 3000}));

    // Below attempt 2 the notice sends nothing.
    records.clear();
    retry_notice(progress, downloaded, 1, 3);
    retry_notice(progress, downloaded, 0, 3);
    EXPECT_TRUE(records.empty());
}

TEST_F(DownloadTest, OverlongBodyStopsAtFirstExtraByte) {
    // The server announces 1 GiB for a 1 MiB chunk and would stream all of it.
    std::string h = chunk(1 << 20, 8);
    // The filler is 1 GiB less the 1 MiB chunk, so both together make exactly 1 GiB. The first MiB
    // is correct data, which leaves the length as the only fault in the answer.
    server.script(on("p", h), {Response{.body = content[h], .filler = (1ull << 30) - (1 << 20)},
                               Response::ok(content[h])});
    ASSERT_TRUE(download());
    EXPECT_NE(log.find("attempt 1/3 failed: Other(\"chunk exceeds manifest size\")"),
              std::string::npos)
        << log;
    auto requests = server.requests(on("p", h));
    ASSERT_EQ(requests.size(), 2u);
    // Only socket buffers' worth beyond the chunk went out before the client hung up.
    EXPECT_LT(requests[0].body_bytes_sent, 64u << 20);
    // The second attempt must replace what the first one wrote; leftovers would make the file
    // differ.
    EXPECT_EQ(read_file(chunk_dir / h), content[h]);
}

TEST_F(DownloadTest, IoFailureEndsAtOnce) {
    struct Case {
        const char* name;
        // Puts the obstacle in place after the chunk folder was removed and before the download
        // starts.
        std::function<void(const std::string& h)> spoil;
        std::optional<platform::IoErrorKind> kind;  // when the system's errno decides it
    };
    const Case cases[] = {
        {"chunk folder is a file",
         [&](auto&) { std::ofstream(chunk_dir.string()) << "not a folder"; }, std::nullopt},
        {"chunk file is a folder", [&](auto& h) { fs::create_directories(chunk_dir / h); },
         platform::IoErrorKind::IsADirectory},
        // Every write fails with ENOSPC.
        {"disk full",
         [&](auto& h) {
             fs::create_directories(chunk_dir);
             // The link makes the chunk's own path lead to /dev/full, the Linux device that
             // accepts an open but has no room for a write.
             fs::create_symlink("/dev/full", chunk_dir / h);
         },
         platform::IoErrorKind::StorageFull},
    };
    unsigned seed = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, be it a file, a folder or a link; remove_all
        // deletes a link and not its target.
        fs::remove_all(chunk_dir);
        server.clear_requests();
        chunks.clear();
        std::string h = chunk(1 << 20, seed++);
        // All three sources could deliver, so a retry or a move to the next one would show up as
        // an extra request.
        serve_everywhere(h);
        c.spoil(h);
        auto result = download();
        ASSERT_FALSE(result);
        const IoError* io = result.error().get_if<IoError>();
        ASSERT_NE(io, nullptr) << result.error().debug();
        if (c.kind) {
            EXPECT_EQ(io->kind(), *c.kind) << io->debug();
        }
        // One and not zero: a request has already gone out by the time the local failure ends the
        // download.
        EXPECT_EQ(server.requests().size(), 1u);  // no retry, no other source
        EXPECT_EQ(log, "");
    }
}

TEST_F(DownloadTest, ConnectFailureIsRetriedThenTheMirrorServes) {
    std::string dead;
    {
        // The server lives only inside this block. Its URL stays valid in form, but nobody listens
        // on the port afterwards.
        HttpServer gone;
        dead = gone.url("/p/v2");
    }
    // The dead URL must also be the first base, or it would count as a source of its own and never
    // lead to w.
    set_download_bases_for_tests(DownloadBases{dead, server.url("/w/v2"), server.url("/o/v2")});
    std::string h = chunk(1000, 14);
    server.script(on("w", h), Response::ok(content[h]));
    ASSERT_TRUE(download(dead));
    EXPECT_EQ(log_lines(), 3u);
    EXPECT_NE(log.find("attempt 3/3 failed: Http(HttpError { kind: Request"), std::string::npos)
        << log;
    EXPECT_NE(log.find("connect: true"), std::string::npos);
    EXPECT_EQ(server.requests(on("w", h)).size(), 1u);
}

TEST_F(DownloadTest, InvalidHashIsRefusedBeforeAnyRequest) {
    // Added by hand, since chunk() yields only real hashes. Used as a file name, this key would
    // climb out of the chunk folder.
    chunks["../../escape"] = 10;
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "invalid chunk");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, CancelEndsStalledDownloadPromptly) {
    set_time_scale_for_tests(1.0);  // the 30 s stall limit must not be what ends it
    std::string a = chunk(100000, 10);
    std::string b = chunk(100000, 11);
    // The two chunks cover both ways of waiting: a has sent 5000 bytes and goes silent, b has not
    // even sent its head.
    server.script(on("p", a), Response{.body = content[a], .stall_after = 5000});
    server.script(on("p", b), Response{.body = content[b], .head_delay = 1h});
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        // Leaves time for the 5000 bytes of a to reach the disk, which the file size check at the
        // end needs.
        std::this_thread::sleep_for(300ms);
        cancelled_at = Clock::now();
        cancel.store(true);
    });
    auto result = download();
    auto returned = Clock::now();
    // Joining comes before the assertions, because a failed ASSERT returns and destroying an
    // unjoined thread ends the program. It also makes cancelled_at ready to read.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_LT(returned - cancelled_at, 150ms);
    // What the stalled attempt wrote stays.
    EXPECT_EQ(fs::file_size(chunk_dir / a), 5000u);
}

TEST_F(DownloadTest, CancelDuringRetryWaitAndBeforeStart) {
    set_time_scale_for_tests(1.0);  // a 500 ms wait after the first 503
    std::string h = chunk(100, 12);
    server.script(on("p", h), Response::status_only(503));
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        // 150 ms falls well inside the 500 ms wait, so the flag must interrupt the wait and not a
        // running request.
        std::this_thread::sleep_for(150ms);
        cancelled_at = Clock::now();
        cancel.store(true);
    });
    auto result = download();
    auto returned = Clock::now();
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_LT(returned - cancelled_at, 150ms);
    // The wait was cut short, so the second attempt was never sent.
    EXPECT_EQ(server.requests().size(), 1u);

    server.clear_requests();
    auto again = download();  // the flag is still set
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_cancelled());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tirnel::patcher
