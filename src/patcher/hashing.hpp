#pragma once
// SHA-256 as 64 lower-case hex digits: of bytes, of a file read 1 MiB at a
// time into one buffer, and the size-then-hash check of a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "patcher/error.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tirnel::patcher {

inline constexpr std::size_t k_hash_buffer_size = 1024 * 1024;

// Incremental SHA-256 through OpenSSL, which uses the processor's SHA
// instructions where it has them.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::byte> data);
    // The lower-case hex digest; the object is spent afterwards.
    std::string finish_hex();

private:
    EVP_MD_CTX* m_ctx;
};

std::string sha256_hex(std::span<const std::byte> bytes);
inline std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

struct HashResult {
    std::string sha256;
    std::uint64_t length = 0;
};

// Opens an existing file (sharing read, write and delete) and hashes its
// content; Io when it cannot be opened or a read fails (no retry).
Result<HashResult> hash_file(const std::filesystem::path& path);

// True when the file exists with exactly size bytes hashing to expected (an
// upper-case expected text never matches). A wrong size costs one metadata
// lookup and no read. Every error counts as "does not match".
bool file_matches(const std::filesystem::path& path, std::string_view expected, std::uint64_t size);

}  // namespace tirnel::patcher
