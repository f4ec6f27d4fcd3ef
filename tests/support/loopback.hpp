#pragma once
// Socket steps the loopback test servers and proxies share.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tirnel::test {

// A listening socket on 127.0.0.1 at a port the system chooses, stored in
// port. Throws std::runtime_error naming who on failure.
int listen_on_loopback(std::uint16_t& port, std::string_view who);
// A connected socket to 127.0.0.1:port, or -1.
int connect_to_loopback(std::uint16_t port);
// Sends every byte, retrying after signals; false when the peer is gone.
bool send_all(int fd, const char* data, std::size_t len);

}  // namespace tirnel::test
