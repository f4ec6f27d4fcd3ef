/*
 * Turns SHA-256 digests of memory, fed pieces or whole files into hex text, and compares a file
 * with an expected size and digest, cheapest check first.
 */
#include "patcher/hashing.hpp"

#include <memory>
#include <new>
#include <vector>

namespace tirnel::patcher {

namespace {

// Two digits a byte, high half first: 0x0a gives "0a", and a 32-byte digest gives 64 digits.
std::string hex_of(const unsigned char* digest, std::size_t size) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = k_digits[digest[i] >> 4];
        out[2 * i + 1] = k_digits[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::span<const std::byte> bytes) {
    platform::Sha256 sha;
    sha.update(bytes);
    const auto digest = sha.finish();
    return hex_of(digest.data(), digest.size());
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::as_bytes(std::span(bytes)));
}

std::string Sha256Hasher::finish_hex() {
    const auto digest = m_sha.finish();
    return hex_of(digest.data(), digest.size());
}

Result<HashResult> hash_file(const std::filesystem::path& path) {
    auto file = TRY(platform::open_read(path));
    std::vector<std::byte> buffer(k_hash_buffer_size);
    Sha256Hasher hasher;
    HashResult result;
    for (;;) {
        const std::size_t n = TRY(file.read(buffer));
        if (n == 0) break;
        // A read may fill only part of the buffer; the rest can hold older bytes that would change
        // the digest.
        hasher.update(std::span(buffer).first(n));
        result.length += n;
    }
    result.sha256 = hasher.finish_hex();
    return result;
}

bool file_matches(const std::filesystem::path& path, std::string_view expected_sha256,
                  std::uint64_t expected_size) {
    const auto info = platform::follow_info(path);
    if (!info || info->type == platform::EntryType::Missing || info->size != expected_size)
        return false;
    const auto hashed = hash_file(path);
    // The length is compared again because the file can change between the size check and the
    // read. The text comparison is case-sensitive, so an expected digest with upper-case letters
    // never matches.
    return hashed && hashed->length == expected_size && hashed->sha256 == expected_sha256;
}

}  // namespace tirnel::patcher
