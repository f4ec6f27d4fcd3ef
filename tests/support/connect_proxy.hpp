#pragma once
// A loopback HTTPS proxy for tests: each connection starts with a CONNECT
// request, which the proxy answers with "200 Connection established" before
// relaying bytes both ways between the client and the target. Targets must be
// on loopback (127.0.0.1 or localhost); any other is refused with 403. It
// listens on 127.0.0.1 at a port the system chooses and records each target.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tirnel::test {

class ConnectProxy {
  public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:{port}", the form proxy settings take.
    std::string url() const;
    // The "host:port" of every CONNECT, in arrival order.
    std::vector<std::string> targets() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tirnel::test
