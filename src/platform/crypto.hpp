#pragma once
// SHA-256 and random bytes from the operating system's provider. Windows:
// BCrypt (no OpenSSL in that build); POSIX: OpenSSL's EVP, which uses the
// processor's SHA instructions when it has them. Both throw std::bad_alloc
// when the provider cannot give them a context, the one failure they have.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tirnel::platform {

// A SHA-256 fed piece by piece. Move-only; any thread, one at a time.
class Sha256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::byte> bytes);
    // The digest of everything fed; the hasher then starts again empty.
    Digest finish();

  private:
    void* m_state;
};

// Fills buf from the system's cryptographic random source; false when it fails.
bool random_bytes(std::span<std::byte> buf);

}  // namespace tirnel::platform
