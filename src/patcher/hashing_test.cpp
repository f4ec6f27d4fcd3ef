/*
 * Checks the SHA-256 helpers against fixed digests first, then takes the in-memory digest as the
 * yardstick for hashing files, and last compares files with an expected digest and size. Each file
 * test writes its inputs into its own ScratchDir before it calls the code under test.
 */
#include "patcher/hashing.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tirnel::patcher {
namespace {

using test::ScratchDir;
using test::write_text;

constexpr std::string_view k_empty_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view k_abc_sha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Bytes that differ across the buffer boundary, so a lost or repeated piece
// changes the digest.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    // i * 131 alone repeats every 256 bytes; adding i / 7 breaks that, so byte 0 is 0 but byte 256
    // is 36.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(std::string_view()), k_empty_sha256);
    EXPECT_EQ(sha256_hex("abc"), k_abc_sha256);
    // The count of 3 leaves out the literal's closing NUL, which would change the digest.
    EXPECT_EQ(sha256_hex(std::as_bytes(std::span("abc", 3))), k_abc_sha256);
    // The two-block message of FIPS 180-4's examples.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    Sha256Hasher hasher;
    hasher.update(std::as_bytes(std::span("a", 1)));
    hasher.update(std::as_bytes(std::span("bc", 2)));
    EXPECT_EQ(hasher.finish_hex(), k_abc_sha256);
    EXPECT_EQ(hasher.finish_hex(), k_empty_sha256);  // starts again empty
}

TEST(HashFile, DigestAndLengthAcrossBufferBoundaries) {
    ScratchDir dir;
    write_text(dir / "empty", "");
    auto empty = hash_file(dir / "empty");
    // ASSERT stops the test here, because the next lines dereference the result.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->sha256, k_empty_sha256);
    EXPECT_EQ(empty->length, 0u);

    // Exactly one buffer, one byte more, and two full buffers with a partial third.
    for (std::size_t size :
         {k_hash_buffer_size, k_hash_buffer_size + 1, 2 * k_hash_buffer_size + 77}) {
        const std::string content = pattern(size);
        write_text(dir / "big", content);
        auto hashed = hash_file(dir / "big");
        ASSERT_TRUE(hashed);
        EXPECT_EQ(hashed->sha256, sha256_hex(content)) << size;
        EXPECT_EQ(hashed->length, size);
    }
}

TEST(HashFile, FolderAndMissingFileAreIoErrors) {
    ScratchDir dir;
    for (const auto& path : {dir.path(), dir / "missing"}) {
        auto hashed = hash_file(path);
        ASSERT_FALSE(hashed);
        EXPECT_TRUE(hashed.error().is<platform::IoError>()) << hashed.error().debug();
    }
}

TEST(FileMatches, SizeAndExactDigest) {
    ScratchDir dir;
    write_text(dir / "abc", "abc");
    write_text(dir / "abcd", "abcd");
    std::string upper(k_abc_sha256);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(file_matches(dir / "abc", k_abc_sha256, 3));
    // The digest comparison is case-sensitive: the same digest in capitals fails.
    EXPECT_FALSE(file_matches(dir / "abc", upper, 3));
    // Here the digest is right and only the size is wrong.
    EXPECT_FALSE(file_matches(dir / "abc", k_abc_sha256, 4));
    EXPECT_FALSE(file_matches(dir / "abcd", k_abc_sha256, 3));
    EXPECT_FALSE(file_matches(dir / "missing", k_abc_sha256, 3));
    EXPECT_FALSE(file_matches(dir.path(), k_empty_sha256, 0));
    // A folder fails even when the expected size is the one reported for it, so a size match
    // cannot let it through.
    EXPECT_FALSE(file_matches(dir.path(), k_empty_sha256, platform::follow_info(dir.path())->size));

#ifndef _WIN32  // wine makes no links
    // Links are followed.
    std::filesystem::create_symlink(dir / "abc", dir / "link");
    EXPECT_TRUE(file_matches(dir / "link", k_abc_sha256, 3));
#endif
}

}  // namespace
}  // namespace tirnel::patcher
