#pragma once
// A fault-injecting HTTP proxy on loopback, in front of a test server. It
// reads each request from the client, decides a fault for it, and either
// answers itself (a 503) or forwards the request to the upstream server over
// a fresh connection and relays the answer, damaged as the fault says. The
// client's connection is kept alive between answers unless the fault ends it.
// It listens on 127.0.0.1 at a port the system chooses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tirnel::test {

enum class FaultKind {
    None,
    ResetBeforeHead,  // the connection is reset once the request has arrived
    ResetInBody,      // reset after `bytes` bytes of the body
    StallBeforeHead,  // nothing is sent; the connection stays open
    StallInBody,      // nothing more after `bytes` bytes of the body; stays open
    Status503,        // answered by the proxy with 503
    Truncate,         // the full length announced, closed cleanly after `bytes` bytes
    FlipByte,         // the body byte at `bytes` (modulo the length) inverted
    Drip,             // the body in pieces of `bytes` bytes, `pause` after each
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::uint64_t bytes = 0;
    std::chrono::milliseconds pause{0};
};

// What the plan sees of a request.
struct ProxiedRequest {
    std::uint64_t index = 0;        // from 0, over every request
    std::uint64_t chunk_index = 0;  // from 0, over chunk requests (paths under /files/); else 0
    bool is_chunk = false;
    std::string path;
};

std::string fault_name(FaultKind kind);

class FaultProxy {
  public:
    explicit FaultProxy(std::uint16_t upstream_port);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::string url() const;  // "http://127.0.0.1:{port}"
    // Replaces the plan and starts counting requests from 0 again.
    void set_plan(std::function<Fault(const ProxiedRequest&)> plan);
    // Faults injected since the last set_plan, by kind (None left out).
    std::map<FaultKind, std::uint64_t> injected() const;
    std::uint64_t injected_total() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tirnel::test
