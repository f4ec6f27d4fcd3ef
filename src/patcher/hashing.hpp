#pragma once
// SHA-256 as 64 lower-case hex digits, over bytes, a stream or a whole file,
// and the file fingerprint that lets the verification cache skip hashing. The
// digest is the platform's (platform/crypto.hpp). No shared state; any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "patcher/error.hpp"
#include "platform/crypto.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

using platform::Fingerprint;
// The fingerprint of an open file: size, last-write time, identity, creation
// time; "not a regular file" for a folder; an error for a time before 1970.
// The patcher uses the platform's, unchanged.
using platform::file_fingerprint;

// Reads are this size, into one buffer per call.
inline constexpr std::size_t k_hash_buffer_size = 1024 * 1024;

std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);

// A SHA-256 fed piece by piece. Move-only.
class Sha256Hasher {
  public:
    void update(std::span<const std::byte> bytes) { m_sha.update(bytes); }
    // The digest of everything fed; the hasher then starts again empty.
    std::string finish_hex();

  private:
    platform::Sha256 m_sha;
};

struct HashResult {
    std::string sha256;        // 64 lower-case hex digits
    std::uint64_t length = 0;  // bytes read
};

// Opens the path for reading (sharing read, write and delete) and hashes it
// 1 MiB at a time. Fails with Io when the open or any read fails (a read is
// never retried, not even an interrupted one).
Result<HashResult> hash_file(const std::filesystem::path& path);

// True when the path (links followed) exists with the expected size and its
// content hashes to exactly the expected text; a wrong size costs no read.
// Every error counts as a mismatch.
bool file_matches(const std::filesystem::path& path, std::string_view expected_sha256,
                  std::uint64_t expected_size);

}  // namespace tirnel::patcher
