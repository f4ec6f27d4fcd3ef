/*
 * Stands between an HTTP client and a server on loopback and spoils chosen answers. One thread
 * accepts connections and starts a worker for each; the worker cuts requests out of the byte
 * stream, asks the plan for a fault and, unless that fault needs no real answer, fetches the whole
 * answer over a fresh upstream connection before passing it on intact or damaged. One mutex guards
 * the plan, the counters and the lists of connections and workers, while an atomic flag ends the
 * waits. Shutdown has a fixed order: stop accepting, wake the workers, join them, then close what
 * is still open.
 */
#include "fault_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback.hpp"

namespace tirnel::test {

namespace {

using Clock = std::chrono::steady_clock;

// The cast is needed because tolower() is undefined for negative values, which a plain char can
// hold.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string fault_name(FaultKind kind) {
    switch (kind) {
        case FaultKind::None:
            return "none";
        case FaultKind::ResetBeforeHead:
            return "reset before the answer";
        case FaultKind::ResetInBody:
            return "reset in the body";
        case FaultKind::StallBeforeHead:
            return "stall before the answer";
        case FaultKind::StallInBody:
            return "stall in the body";
        case FaultKind::Status503:
            return "503";
        case FaultKind::Truncate:
            return "truncated body";
        case FaultKind::FlipByte:
            return "flipped byte";
        case FaultKind::Drip:
            return "slow drip";
    }
    return "?";
}

struct FaultProxy::State {
    std::uint16_t upstream_port = 0;
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    std::function<Fault(const ProxiedRequest&)> plan;
    std::uint64_t next_index = 0;
    std::uint64_t next_chunk = 0;
    std::map<FaultKind, std::uint64_t> injected;
    // An entry stays until the destructor closes it, even after its worker has ended; a connection
    // that was reset leaves -1 in its place.
    std::vector<int> connections;
    std::vector<std::thread> workers;

    void accept_loop() {
        while (!stopping.load()) {
            pollfd p{listen_fd, POLLIN, 0};
            // The 50 ms limit lets the loop notice stopping when no client connects; a bare accept
            // could block the destructor's join for good.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // With TCP_NODELAY small pieces go out at once; otherwise the system could hold them
            // back and join them, which would blur a slow drip.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex);
            if (stopping.load()) {
                ::close(fd);
                break;
            }
            connections.push_back(fd);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Waits d unless the proxy stops or the peer hangs up; false when cut short.
    bool pause(int fd, std::chrono::milliseconds d) {
        // Waits in slices of at most 5 ms, so a stop or a hang-up ends even an hour's wait
        // quickly. Incoming data does not end it, since POLLIN is not asked for.
        const auto end = Clock::now() + d;
        while (Clock::now() < end) {
            if (stopping.load()) return false;
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
        }
        return true;
    }

    // A zero linger makes close() send a reset instead of an orderly end.
    // The descriptor leaves the connection list first, so nothing closes it
    // twice.
    void reset(int fd) {
        {
            std::lock_guard lock(mutex);
            // Once closed, the number can be given to a new connection, and a stale entry would
            // make the destructor shut that one down.
            std::replace(connections.begin(), connections.end(), fd, -1);
        }
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }

    Fault decide(const std::string& path) {
        std::lock_guard lock(mutex);
        ProxiedRequest r;
        // index counts every request and chunk_index just those under /files/. For a manifest
        // followed by two chunks, index runs 0, 1, 2 and the chunks get chunk_index 0 and 1.
        r.index = next_index++;
        r.path = path;
        r.is_chunk = path.starts_with("/files/");
        if (r.is_chunk) r.chunk_index = next_chunk++;
        // The plan runs with the mutex held, so it must not call set_plan() or injected(), which
        // would lock it again.
        Fault f = plan ? plan(r) : Fault{};
        if (f.kind != FaultKind::None) ++injected[f.kind];
        return f;
    }

    // The upstream's whole answer to one request: head and body.
    std::optional<std::pair<std::string, std::string>> fetch_upstream(const std::string& request) {
        const int up = connect_to_loopback(upstream_port);
        if (up < 0) return std::nullopt;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{up};
        if (!send_all(up, request.data(), request.size())) return std::nullopt;
        std::string data;
        char buf[65536];
        std::optional<std::size_t> head_end;
        std::uint64_t length = 0;
        for (;;) {
            if (!head_end) {
                if (auto at = data.find("\r\n\r\n"); at != std::string::npos) {
                    head_end = at + 4;
                    const std::string head = lower(data.substr(0, at));
                    const auto cl = head.find("content-length:");
                    if (cl == std::string::npos)
                        return std::nullopt;  // the test server always sends one
                    // 15 is the length of "content-length:". stoull() skips the space and stops at
                    // the line end, so "Content-Length: 5" gives 5.
                    length = std::stoull(head.substr(cl + 15));
                }
            }
            // Tested before the next recv, because the body may have come along with the head.
            // With head_end 100 and length 5, 105 bytes are enough, and there is no wait for the
            // upstream to close.
            if (head_end && data.size() >= *head_end + length) break;
            if (stopping.load()) return std::nullopt;
            const ssize_t n = ::recv(up, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return std::pair{data.substr(0, *head_end), data.substr(*head_end, length)};
    }

    void serve(int fd) {
        // Lives across requests, so bytes of the next request that arrived early are kept. A
        // request ends at its blank line, so clients must send none with a body.
        std::string buffer;
        char chunk[16384];
        while (!stopping.load()) {
            const auto end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buffer.size() > 65536) break;
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const std::string request = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            bool was_reset = false;
            if (!answer(fd, request, was_reset)) {
                // The descriptor is already closed here; the shutdown below could hit another
                // connection that was given the same number.
                if (was_reset) return;
                break;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    // One answer; false when the client connection must end (was_reset: it
    // has been reset and closed already).
    bool answer(int fd, const std::string& request, bool& was_reset) {
        auto reset = [&] {
            this->reset(fd);
            was_reset = true;
        };
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        const Fault fault = decide(path);

        switch (fault.kind) {
            case FaultKind::ResetBeforeHead:
                reset();
                return false;
            case FaultKind::StallBeforeHead:
                // In effect a stall until the client gives up or the proxy stops.
                pause(fd, std::chrono::hours(1));
                return false;
            case FaultKind::Status503: {
                const std::string reply =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nRetry-After: "
                    "1\r\n\r\nbusy";
                return send_all(fd, reply.data(), reply.size());
            }
            default:
                break;
        }

        auto upstream = fetch_upstream(request);
        if (!upstream) {
            reset();
            return false;
        }
        auto& [head, body] = *upstream;
        // The head goes out unchanged, so its Content-Length still names the full body and a
        // client can tell that a cut one is short.
        if (!send_all(fd, head.data(), head.size())) return false;
        switch (fault.kind) {
            case FaultKind::ResetInBody: {
                const auto n = std::min<std::uint64_t>(fault.bytes, body.size());
                // The short wait gives the client time to receive these bytes, since a reset can
                // discard data still on its way.
                if (send_all(fd, body.data(), n)) pause(fd, std::chrono::milliseconds(20));
                reset();
                return false;
            }
            case FaultKind::StallInBody: {
                const auto n = std::min<std::uint64_t>(fault.bytes, body.size());
                if (send_all(fd, body.data(), n)) pause(fd, std::chrono::hours(1));
                return false;
            }
            case FaultKind::Truncate: {
                const auto n = std::min<std::uint64_t>(fault.bytes, body.size());
                send_all(fd, body.data(), n);
                return false;
            }
            case FaultKind::FlipByte:
                // The modulo keeps the position inside the body: bytes = 1000 with a body of 300
                // hits byte 100. Inverting all eight bits always changes the byte, and the length
                // stays right.
                if (!body.empty()) body[fault.bytes % body.size()] ^= static_cast<char>(0xff);
                return send_all(fd, body.data(), body.size());
            case FaultKind::Drip: {
                // At least 1, or the loop would not advance. A body of 250 with bytes = 100 goes
                // out as 100, 100 and 50, with a pause before the second and the third.
                const std::size_t piece = std::max<std::uint64_t>(fault.bytes, 1);
                for (std::size_t at = 0; at < body.size(); at += piece) {
                    if (at > 0 && !pause(fd, fault.pause)) return false;
                    if (!send_all(fd, body.data() + at, std::min(piece, body.size() - at)))
                        return false;
                }
                return true;
            }
            default:
                return send_all(fd, body.data(), body.size());
        }
    }
};

FaultProxy::FaultProxy(std::uint16_t upstream_port) : m_state(std::make_unique<State>()) {
    auto& s = *m_state;
    s.upstream_port = upstream_port;
    // Must come before the thread starts, as accept_loop reads listen_fd; the call also fills in
    // the port that url() reports.
    s.listen_fd = listen_on_loopback(s.port, "fault proxy");
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FaultProxy::~FaultProxy() {
    auto& s = *m_state;
    s.stopping.store(true);
    // After this join no connection or worker can be added, so the lists taken below are complete.
    s.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(s.mutex);
        for (int fd : s.connections) {
            // Wakes workers blocked in recv. Closing has to wait until they are joined, because
            // they still use the descriptor.
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        // Moved out so that the joins happen without the mutex; a worker may still need it in
        // decide() or reset() before it can end.
        workers = std::move(s.workers);
    }
    for (auto& w : workers) w.join();
    for (int fd : s.connections) {
        if (fd >= 0) ::close(fd);
    }
    ::close(s.listen_fd);
}

std::string FaultProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

void FaultProxy::set_plan(std::function<Fault(const ProxiedRequest&)> plan) {
    // The counters restart together with the plan, so a new plan sees the next request as index 0.
    std::lock_guard lock(m_state->mutex);
    m_state->plan = std::move(plan);
    m_state->next_index = 0;
    m_state->next_chunk = 0;
    m_state->injected.clear();
}

std::map<FaultKind, std::uint64_t> FaultProxy::injected() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->injected;
}

std::uint64_t FaultProxy::injected_total() const {
    std::uint64_t n = 0;
    for (const auto& [kind, count] : injected()) n += count;
    return n;
}

}  // namespace tirnel::test
