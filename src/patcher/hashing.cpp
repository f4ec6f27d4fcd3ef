#include "patcher/hashing.hpp"

#include <memory>

#include <openssl/evp.h>

#include "platform/platform.hpp"

namespace tirnel::patcher {

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(m_ctx); }

void Sha256::update(std::span<const std::byte> data) { EVP_DigestUpdate(m_ctx, data.data(), data.size()); }

std::string Sha256::finish_hex() {
    static constexpr char k_hex[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    std::string out(length * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = k_hex[digest[i] >> 4];
        out[2 * i + 1] = k_hex[digest[i] & 0xf];
    }
    return out;
}

std::string sha256_hex(std::span<const std::byte> bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish_hex();
}

Result<HashResult> hash_file(const std::filesystem::path& path) {
    auto file = TRY(platform::open_read(path));
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(k_hash_buffer_size);
    std::fill_n(buffer.get(), k_hash_buffer_size, std::byte{0});
    Sha256 sha;
    HashResult result;
    for (;;) {
        const std::size_t n = TRY(file.read(std::span(buffer.get(), k_hash_buffer_size)));
        if (n == 0) break;
        sha.update(std::span(buffer.get(), n));
        result.length += n;
    }
    result.sha256 = sha.finish_hex();
    return result;
}

bool file_matches(const std::filesystem::path& path, std::string_view expected, std::uint64_t size) {
    auto info = platform::follow_info(path);
    if (!info || info->type == platform::EntryType::Missing || info->size != size) return false;
    auto hashed = hash_file(path);
    return hashed && hashed->sha256 == expected && hashed->length == size;
}

}  // namespace tirnel::patcher
