/*
 * Accepts connections on loopback, answers a CONNECT request on each and then passes bytes both
 * ways between the client and a loopback port. One thread accepts, and every connection gets a
 * thread of its own that reads the head, records the target, connects and relays. They share
 * State: its mutex guards the targets and the growing list of threads, and an atomic flag, checked
 * between waits of at most 50 ms, ends the loops. The destructor relies on that flag to join the
 * threads before the listening socket is closed.
 */
#include "support/connect_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "support/loopback.hpp"

namespace tirnel::test {

struct ConnectProxy::State {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    // Filled by the acceptor under the mutex. Finished threads stay in the list until the
    // destructor joins them.
    std::vector<std::thread> tunnels;

    void accept_loop() {
        while (!stopping.load()) {
            pollfd p{listen_fd, POLLIN, 0};
            // The timeout lets the loop look at stopping again when no client comes.
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // fd is copied into the thread, which closes it here however tunnel returns; tunnel
            // itself must not close it.
            tunnels.emplace_back([this, fd] {
                tunnel(fd);
                close(fd);
            });
        }
    }

    static bool reply(int fd, std::string_view text) {
        return send_all(fd, text.data(), text.size());
    }

    // Reads the CONNECT head (nothing follows it before the answer), opens
    // the target and relays until either side closes or the proxy stops.
    void tunnel(int client) {
        std::string head;
        char buf[16384];
        // Ends with a whole head or once 8192 bytes have come without one, so a client cannot make
        // it grow without limit.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
            pollfd p{client, POLLIN, 0};
            if (stopping.load()) return;
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        if (!head.starts_with("CONNECT ")) {
            reply(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string target = head.substr(8, head.find(' ', 8) - 8);
        {
            // Recorded before the checks, so refused targets are listed too. The block frees the
            // mutex before the relay, which would otherwise hold up the acceptor and targets().
            std::lock_guard lock(mutex);
            targets.push_back(target);
        }
        const auto colon = target.rfind(':');
        const std::string host = target.substr(0, colon);
        // Without a colon, or with no number after it, the port is 0 and the target is refused
        // below.
        const int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
        int upstream = -1;
        if ((host == "127.0.0.1" || host == "localhost") && port > 0 && port < 65536)
            upstream = connect_to_loopback(static_cast<std::uint16_t>(port));
        // A target outside loopback and a failed connection both leave upstream negative and get
        // the same 403.
        if (upstream < 0) {
            reply(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (reply(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, upstream);
        close(upstream);
    }

    void relay(int a, int b) {
        char buf[16384];
        while (!stopping.load()) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR count as well: recv then reports the end or the error, where
                // skipping them would make poll return at once again and again.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
                // p[1 - i] is the opposite side. The end of one direction ends both; there is no
                // half-closed state.
                if (n <= 0 || !send_all(p[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
            }
        }
    }
};

ConnectProxy::ConnectProxy() : m_state(std::make_unique<State>()) {
    auto& s = *m_state;
    // The socket is opened before the thread starts, because accept_loop reads listen_fd without a
    // lock.
    s.listen_fd = listen_on_loopback(s.port, "connect proxy");
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

// The order matters: once the acceptor is joined no tunnel can be added, so the list is walked
// without the mutex, and the socket is closed only when no thread polls it any more.
ConnectProxy::~ConnectProxy() {
    auto& s = *m_state;
    s.stopping.store(true);
    s.acceptor.join();
    for (auto& t : s.tunnels) t.join();
    close(s.listen_fd);
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

// Returns a copy made under the lock, so tunnels may go on adding targets while the caller reads
// it.
std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->targets;
}

}  // namespace tirnel::test
