// Windows SHA-256 and random bytes: BCrypt.

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <new>

#include "platform/crypto.hpp"

namespace tirnel::platform {

namespace {

// One provider for the process, opened on first use and never closed.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return h;
        return h;
    }();
    if (provider == nullptr) throw std::bad_alloc();
    return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
    BCRYPT_HASH_HANDLE h = nullptr;
    // A null object buffer lets BCrypt allocate the hash state itself.
    if (BCryptCreateHash(sha256_provider(), &h, nullptr, 0, nullptr, 0, 0) < 0) {
        throw std::bad_alloc();
    }
    return h;
}

void destroy(void* state) {
    if (state != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state));
}

}  // namespace

Sha256::Sha256() : m_state(new_hash()) {}

Sha256::~Sha256() {
    destroy(m_state);
}

Sha256::Sha256(Sha256&& other) noexcept : m_state(other.m_state) {
    other.m_state = nullptr;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        destroy(m_state);
        m_state = other.m_state;
        other.m_state = nullptr;
    }
    return *this;
}

void Sha256::update(std::span<const std::byte> bytes) {
    // BCrypt takes a ULONG length: feed in pieces it can count.
    constexpr std::size_t k_piece = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), k_piece);
        BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(m_state),
                       reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data())),
                       static_cast<ULONG>(n), 0);
        bytes = bytes.subspan(n);
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(m_state), digest.data(),
                     static_cast<ULONG>(digest.size()), 0);
    // A finished BCrypt hash cannot be fed again: start a fresh one.
    destroy(m_state);
    m_state = new_hash();
    return digest;
}

bool random_bytes(std::span<std::byte> buf) {
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buf.data()),
                           static_cast<ULONG>(buf.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace tirnel::platform
