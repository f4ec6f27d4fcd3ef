/*
 * Checks content-defined chunking at three levels: the gear table, the cuts made in memory and the
 * chunks streamed from a real file. FastCdc is pinned to fixed lengths and hashes first, and
 * cut_all then uses it to produce the reference cuts. The ChunkFile tests write data to a
 * temporary folder, run chunk_file over it and compare the result with that reference. The last
 * tests cover how a run ends when the sink or the read fails.
 */
#include "patcher/chunker.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patcher/chunker_gear.hpp"

namespace tirnel::patcher {
namespace {

namespace fs = std::filesystem;

// Repeatable for a given n and seed, because the C++ standard fixes the sequence mt19937_64
// produces. A failing case can therefore be run again with the same bytes.
std::vector<std::byte> random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::byte> out(n);
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = rng();
        // Each draw gives 8 bytes, and the last copy is cut to what is left: for n = 100 the step
        // at i = 96 copies only 4.
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
}

// A file that cannot be opened gives an empty vector rather than an error, so ImageVector asserts
// the size before it looks at any cut.
std::vector<std::byte> read_fixture(const char* name) {
    std::ifstream in(fs::path(TIRNEL_SOURCE_DIR) / "tests/fixtures" / name, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(raw.size());
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
}

// Every cut of data in one pass over the whole content.
std::vector<Cut> cut_all(const FastCdc& cdc, std::span<const std::byte> data) {
    std::vector<Cut> cuts;
    // Ends only because cut returns a length above zero for data that is not empty. Each cut
    // starts at the end of the one before, so the lengths add up to the whole input.
    while (!data.empty()) {
        const Cut c = cdc.cut(data);
        cuts.push_back(c);
        data = data.subspan(c.length);
    }
    return cuts;
}

// Callers pass only sizes that make accepts. The ones used here are also listed as accepted in
// OnlyConsistentSizesWithKnownMasks.
FastCdc make_cdc(ChunkerSizes sizes) {
    auto cdc = FastCdc::make(sizes);
    EXPECT_TRUE(cdc.has_value());
    return *cdc;
}

// Recomputes the table from its rule: entry b is the first 8 bytes of the MD5 of 64 bytes that all
// equal b. The literal for entry 0 also pins one value without going through that computation.
TEST(ChunkerGear, EveryEntryIsTheMd5OfSixtyFourEqualBytes) {
    EXPECT_EQ(k_gear[0], 0x3b5d3c7d207e37dcULL);
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char input[64];
        std::memset(input, static_cast<int>(b), sizeof input);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        ASSERT_EQ(EVP_Digest(input, sizeof input, digest, &len, EVP_md5(), nullptr), 1);
        std::uint64_t expected = 0;
        // The first digest byte ends up in the top 8 bits, so a digest starting 3b 5d gives a
        // value starting 0x3b5d, whatever the byte order of the machine.
        for (int i = 0; i < 8; ++i) expected = (expected << 8) | digest[i];
        EXPECT_EQ(k_gear[b], expected) << "byte " << b;
    }
}

TEST(ChunkerSizes, OnlyConsistentSizesWithKnownMasks) {
    struct Case {
        ChunkerSizes sizes;
        bool ok;
    };
    const Case cases[] = {
        {k_pack_chunker_sizes, true},  // the release tool's
        {{64, 256, 1024}, true},       // first published vector
        {{4096, 16384, 65535}, true},  // second published vector
        {{4096, 16384, 16384}, true},  // avg equal to max
        {{0, 256, 1024}, false},       // zero-length chunks possible
        {{65, 256, 1024}, false},      // odd minimum
        {{512, 256, 1024}, false},     // min above avg
        {{64, 2048, 1024}, false},     // avg above max
        {{64, 300, 1024}, false},      // not a power of two
        {{64, 4096, 8192}, false},     // no masks for 2^12
    };
    for (const Case& c : cases) {
        // A failed expectation does not stop the loop, so the sizes are printed to tell which row
        // went wrong.
        EXPECT_EQ(FastCdc::make(c.sizes).has_value(), c.ok)
            << c.sizes.min << "/" << c.sizes.avg << "/" << c.sizes.max;
    }
}

// Uniform content offers no cut point with this table, so each chunk runs to the maximum: 10240 /
// 1024 = 10 chunks. Their equal hashes show that nothing carries over from one cut to the next.
TEST(ChunkerCut, AllZeroVector) {
    const FastCdc cdc = make_cdc({64, 256, 1024});
    const std::vector<std::byte> zeros(10240);
    const auto cuts = cut_all(cdc, zeros);
    ASSERT_EQ(cuts.size(), 10u);
    for (const Cut& c : cuts) {
        EXPECT_EQ(c.length, 1024u);
        EXPECT_EQ(c.hash, 14169102344523991076ULL);
    }
}

TEST(ChunkerCut, ImageVector) {
    const auto data = read_fixture("SekienAkashita.jpg");
    // Checked before cutting, so that a missing or altered fixture is reported as such and not as
    // wrong cuts. The five lengths below add up to this same 109466.
    ASSERT_EQ(data.size(), 109466u);
    const FastCdc cdc = make_cdc({4096, 16384, 65535});
    const auto cuts = cut_all(cdc, data);
    const std::size_t lengths[] = {21325, 17140, 28084, 18217, 24700};
    const std::uint64_t hashes[] = {17968276318003433923ULL, 8197189939299398838ULL,
                                    13019990849178155730ULL, 4509236223063678303ULL,
                                    2504464741100432583ULL};
    ASSERT_EQ(cuts.size(), 5u);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        EXPECT_EQ(cuts[i].length, lengths[i]) << i;
        EXPECT_EQ(cuts[i].hash, hashes[i]) << i;
    }
}

TEST(ChunkerCut, LengthsStayWithinTheLimits) {
    const FastCdc cdc = make_cdc(k_pack_chunker_sizes);
    const auto data = random_bytes(24 << 20, 7);
    const auto cuts = cut_all(cdc, data);
    ASSERT_GT(cuts.size(), 10u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        // The last chunk holds whatever remains and may be shorter than min, so only the chunks
        // before it are held to the lower limit.
        if (i + 1 < cuts.size()) {
            EXPECT_GE(cuts[i].length, k_pack_chunker_sizes.min) << i;
        }
        EXPECT_LE(cuts[i].length, k_pack_chunker_sizes.max) << i;
        total += cuts[i].length;
    }
    EXPECT_EQ(total, data.size());
    // Offering more than max bytes changes nothing: the cut never looks past it.
    const Cut whole = cdc.cut(data);
    const Cut limited = cdc.cut(std::span(data).first(k_pack_chunker_sizes.max));
    EXPECT_EQ(whole.length, limited.length);
    EXPECT_EQ(whole.hash, limited.hash);
    // At most min bytes are one chunk.
    EXPECT_EQ(cdc.cut(std::span(data).first(k_pack_chunker_sizes.min)).length,
              k_pack_chunker_sizes.min);
    // Input below min comes back whole, and empty input gives length 0. That zero is why cut_all
    // tests for empty data before it cuts.
    EXPECT_EQ(cdc.cut(std::span(data).first(100)).length, 100u);
    EXPECT_EQ(cdc.cut({}).length, 0u);
}

// A real file in a folder of its own, removed with the fixture.
class ChunkFile : public testing::Test {
  protected:
    void SetUp() override {
        // Two random numbers in the name keep test runs that share the temporary folder out of
        // each other's files.
        std::random_device rd;
        m_dir = fs::temp_directory_path() /
                ("tirnel-chunker-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, so
        // cleanup cannot fail a test that passed.
        fs::remove_all(m_dir, ec);
    }

    // Replaces an earlier file of the same name, which lets a loop reuse "data.bin". The stream is
    // closed when the function returns, so the content has been flushed before the caller opens
    // the path.
    fs::path write(const char* name, std::span<const std::byte> data) {
        const fs::path p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        return p;
    }

    // The chunks of the file at path, through the streaming chunker.
    std::vector<std::vector<std::byte>> stream(const fs::path& path, const FastCdc& cdc) {
        std::vector<std::vector<std::byte>> chunks;
        auto file = platform::open_read(path);
        EXPECT_TRUE(file.has_value());
        if (!file) return chunks;
        auto done = chunk_file(*file, cdc, [&](std::span<const std::byte> chunk) -> Result<void> {
            // Copied out, so the result does not depend on how long the span handed to the sink
            // stays valid.
            chunks.emplace_back(chunk.begin(), chunk.end());
            return {};
        });
        EXPECT_TRUE(done.has_value());
        return chunks;
    }

    fs::path m_dir;
};

TEST_F(ChunkFile, SameCutsAsOnePassOverTheWholeContent) {
    struct Case {
        ChunkerSizes sizes;
        std::vector<std::byte> data;
    };
    // The third size, 13 MiB + 12345, is odd, so no even read size divides it and the file ends in
    // a partial read. The zeros make every cut fall at max.
    const Case cases[] = {
        {{4096, 16384, 65535}, random_bytes(3 << 20, 1)},
        {{4096, 16384, 65535}, read_fixture("SekienAkashita.jpg")},
        {k_pack_chunker_sizes, random_bytes((13 << 20) + 12345, 2)},
        {{64, 256, 1024}, std::vector<std::byte>(10240)},
    };
    for (const Case& c : cases) {
        const FastCdc cdc = make_cdc(c.sizes);
        const auto expected = cut_all(cdc, c.data);
        const auto chunks = stream(write("data.bin", c.data), cdc);
        // Must stop the test on a mismatch, since the loop below indexes expected by the position
        // in chunks.
        ASSERT_EQ(chunks.size(), expected.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            ASSERT_EQ(chunks[i].size(), expected[i].length) << i;
            EXPECT_EQ(std::memcmp(chunks[i].data(), c.data.data() + offset, chunks[i].size()), 0)
                << i;
            offset += chunks[i].size();
        }
        EXPECT_EQ(offset, c.data.size());
    }
}

// An empty file never reaches the sink, a single byte still makes a chunk although it is below
// min, and exactly min bytes stay in one piece.
TEST_F(ChunkFile, SmallAndEmptyFiles) {
    const FastCdc cdc = make_cdc(k_pack_chunker_sizes);
    EXPECT_TRUE(stream(write("empty", {}), cdc).empty());

    const auto one = random_bytes(1, 3);
    EXPECT_EQ(stream(write("one", one), cdc).size(), 1u);

    const auto at_min = random_bytes(k_pack_chunker_sizes.min, 4);
    const auto chunks = stream(write("min", at_min), cdc);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], at_min);
}

// With at most 65535 bytes a chunk, 1 MiB needs at least 17 chunks. The second call is thus never
// the last, and a run that went on after the error would show in calls.
TEST_F(ChunkFile, SinkErrorStopsTheRun) {
    const FastCdc cdc = make_cdc({4096, 16384, 65535});
    const fs::path p = write("data.bin", random_bytes(1 << 20, 5));
    auto file = platform::open_read(p);
    ASSERT_TRUE(file.has_value());
    int calls = 0;
    auto done = chunk_file(*file, cdc, [&](std::span<const std::byte>) -> Result<void> {
        if (++calls == 2) return std::unexpected(PatchError::other("disk full"));
        return {};
    });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(calls, 2);
    // The error is a variant: a failure from the sink arrives as the PatchError it returned, while
    // a failed read arrives as platform::IoError.
    const auto* sink_error = std::get_if<PatchError>(&done.error());
    ASSERT_NE(sink_error, nullptr);
    EXPECT_EQ(sink_error->display(), "disk full");
}

TEST_F(ChunkFile, ReadFailureIsAnIoError) {
    // Opening a folder for reading works here, but reading it fails.
    auto dir = platform::open_read(m_dir);
    // Where the open itself fails, the read that this test is about cannot be reached.
    if (!dir) GTEST_SKIP() << "folders cannot be opened for reading here";
    const FastCdc cdc = make_cdc(k_pack_chunker_sizes);
    int calls = 0;
    auto done = chunk_file(*dir, cdc, [&](std::span<const std::byte>) -> Result<void> {
        ++calls;
        return {};
    });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(calls, 0);
    const auto* read_error = std::get_if<platform::IoError>(&done.error());
    ASSERT_NE(read_error, nullptr);
    EXPECT_EQ(read_error->kind(), platform::IoErrorKind::IsADirectory);
}

}  // namespace
}  // namespace tirnel::patcher
