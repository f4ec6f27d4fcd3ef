// POSIX SHA-256 and random bytes: OpenSSL.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <new>

#include "platform/crypto.hpp"

namespace tirnel::platform {

namespace {

EVP_MD_CTX* ctx_of(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

EVP_MD_CTX* new_sha256_ctx() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts null, so one branch covers both a failed allocation and a failed
    // init.
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
    return ctx;
}

}  // namespace

Sha256::Sha256() : m_state(new_sha256_ctx()) {}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_of(m_state));
}

// The source is left holding null, which its destructor can free harmlessly; hash with it again
// only after assigning a live object to it.
Sha256::Sha256(Sha256&& other) noexcept : m_state(other.m_state) {
    other.m_state = nullptr;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx_of(m_state));
        m_state = other.m_state;
        other.m_state = nullptr;
    }
    return *this;
}

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(ctx_of(m_state), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_of(m_state), digest.data(), &size);
    // A finalised context takes no more data, so it is initialised again here and the same object
    // can hash the next message.
    EVP_DigestInit_ex(ctx_of(m_state), EVP_sha256(), nullptr);
    return digest;
}

bool random_bytes(std::span<std::byte> buf) {
    // RAND_bytes reports failure as 0 or -1, and -1 would pass a plain truth test, hence the
    // comparison with 1.
    return RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(buf.size())) ==
           1;
}

}  // namespace tirnel::platform
