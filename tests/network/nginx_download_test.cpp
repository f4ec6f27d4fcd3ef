// The happy path against a real web server: nginx on loopback over HTTPS
// (self-signed certificate trusted by the client) and HTTP.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "patcher/download.hpp"
#include "patcher/fetch.hpp"
#include "patcher/manifest.hpp"
#include "support/nginx.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;

// Lowercase hex, high half of each byte first: 0x3f gives '3' (0x3f >> 4 is 3), then 'f' (0x3f &
// 15 is 15). The 32 bytes of a SHA-256 become 64 characters, which serve below as map key, object
// name and name of the downloaded file.
std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class NginxTest : public testing::Test {
  protected:
    void SetUp() override {
        // A random number plus the test's name keeps runs at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() /
              ("tirnel-nginx-test-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "site/v2");
        // The fixed seed gives the same bytes, and so the same hashes, on every run.
        std::mt19937 gen(42);
        for (int i = 0; i < 24; ++i) {
            // Sizes run from 200,000 (i = 0) to 1,000,019 (i = 19). Adding i makes each size
            // different, so a mixed-up chunk shows in its length too.
            std::string data((i % 5 + 1) * 200'000 + i, '\0');
            for (auto& c : data) c = static_cast<char>(gen());
            std::string h = sha256_hex(data);
            fs::path object = dir / "site/v2" / chunk_object_path(h);
            fs::create_directories(object.parent_path());
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before the server starts.
            std::ofstream(object, std::ios::binary) << data;
            // The size must be taken before the next line moves data away.
            chunks[h] = data.size();
            content[h] = std::move(data);
        }
        std::ofstream(dir / "site/v2/channels.json")
            << R"({"manifest_version":2,"latest":"2.0","versions":["2.0"],"updated_at":null})";
        nginx = std::make_unique<test::NginxServer>(dir / "site");
    }
    void TearDown() override {
        // The server goes first, while the folder it serves still exists.
        nginx.reset();
        fs::remove_all(dir);
    }

    // A failed ASSERT returns from this helper alone; the calling test goes on to its next line.
    void download_from(const std::string& patch_url) {
        std::vector<SyncProgress> records;
        ProgressSink sink = [&](SyncProgress p) { records.push_back(std::move(p)); };
        std::uint64_t total = 0;
        for (auto& [h, s] : chunks) total += s;
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> downloaded{0};
        fs::path chunk_dir = dir / "chunks";
        auto result = download_chunks(chunks, chunk_dir, patch_url, cancel, downloaded,
                                      ChunkProgress{sink, 3, total});
        ASSERT_TRUE(result) << result.error().debug();
        EXPECT_EQ(downloaded.load(), total);
        // One progress record is expected per chunk, 24 here, and the last must carry the full
        // byte total.
        ASSERT_EQ(records.size(), chunks.size());
        EXPECT_EQ(records.back().bytes_done, total);
        for (auto& [h, data] : content) EXPECT_EQ(read_file(chunk_dir / h), data) << h;
        // Emptied so that the next call has to fetch everything again over its own protocol.
        fs::remove_all(chunk_dir);
    }

    fs::path dir;
    ChunkSet chunks;
    std::map<std::string, std::string> content;
    std::unique_ptr<test::NginxServer> nginx;
};

TEST_F(NginxTest, DownloadsChunksOverHttpsAndHttp) {
    download_from(nginx->https_url("/v2"));
    download_from(nginx->http_url("/v2"));
}

TEST_F(NginxTest, FetchesChannelListOverHttps) {
    auto channels = fetch_channels(LauncherConfig{nginx->https_url("/v2"), {}, {}});
    ASSERT_TRUE(channels) << channels.error().debug();
    EXPECT_EQ(channels->latest, "2.0");
}

}  // namespace
}  // namespace tirnel::patcher
