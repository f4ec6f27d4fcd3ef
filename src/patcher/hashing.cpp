#include "patcher/hashing.hpp"

#include <openssl/evp.h>

#include <memory>
#include <new>
#include <vector>

namespace tirnel::patcher {

namespace {

std::string hex_of(const unsigned char* digest, std::size_t size) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = k_digits[digest[i] >> 4];
        out[2 * i + 1] = k_digits[digest[i] & 0x0f];
    }
    return out;
}

EVP_MD_CTX* ctx_of(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

EVP_MD_CTX* new_sha256_ctx() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
    return ctx;
}

}  // namespace

std::string sha256_hex(std::span<const std::byte> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The one-shot form fails only when OpenSSL cannot allocate.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return hex_of(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::as_bytes(std::span(bytes)));
}

Sha256Hasher::Sha256Hasher() : m_ctx(new_sha256_ctx()) {}

Sha256Hasher::~Sha256Hasher() {
    EVP_MD_CTX_free(ctx_of(m_ctx));
}

Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept : m_ctx(other.m_ctx) {
    other.m_ctx = nullptr;
}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx_of(m_ctx));
        m_ctx = other.m_ctx;
        other.m_ctx = nullptr;
    }
    return *this;
}

void Sha256Hasher::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(ctx_of(m_ctx), bytes.data(), bytes.size());
}

std::string Sha256Hasher::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_of(m_ctx), digest, &size);
    EVP_DigestInit_ex(ctx_of(m_ctx), EVP_sha256(), nullptr);
    return hex_of(digest, size);
}

Result<HashResult> hash_file(const std::filesystem::path& path) {
    auto file = TRY(platform::open_read(path));
    std::vector<std::byte> buffer(k_hash_buffer_size);
    Sha256Hasher hasher;
    HashResult result;
    for (;;) {
        const std::size_t n = TRY(file.read(buffer));
        if (n == 0) break;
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
    return hashed && hashed->length == expected_size && hashed->sha256 == expected_sha256;
}

}  // namespace tirnel::patcher
