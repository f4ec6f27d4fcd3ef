/*
 * Accepts loopback connections on one thread and gives each a worker, which reads requests in turn
 * and answers from a script, a folder or a 404. A worker records a request, picks its response,
 * then streams it in pieces while updating the record. One mutex guards the scripts, the folder,
 * the records and the connection lists, and an atomic flag tells the loops to stop. Shutdown has a
 * fixed order: join the acceptor, shut the sockets down to wake blocked workers, join those, and
 * close the descriptors last.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback.hpp"

namespace tirnel::test {

void bypass_proxies_for_loopback() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
}

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 127 can have as plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A code without a case gets a placeholder phrase: 403 goes out as "HTTP/1.1 403 Status".
std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

struct HttpServer::State {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    std::optional<std::filesystem::path> root;
    struct Script {
        std::vector<Response> responses;
        // Grows with each request, even past the end of responses; pick clamps it.
        std::size_t next = 0;
    };
    std::map<std::string, Script, std::less<>> scripts;
    std::vector<RecordedRequest> records;
    // Descriptors stay open here until the destructor closes them. Workers only shut their sockets
    // down, so a number cannot be reused for another socket while it is still in this list.
    std::vector<int> connections;
    std::uint64_t connection_count = 0;
    std::size_t answering = 0;
    std::size_t max_answering = 0;
    std::vector<std::thread> workers;

    void accept_loop() {
        while (!stopping.load()) {
            pollfd p{listen_fd, POLLIN, 0};
            // The timeout lets the loop notice stopping within about 50 ms; a blocking accept
            // would leave the destructor waiting in join.
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            int one = 1;
            // Without this, small writes could be held back and merged, which would blur the
            // effect of piece_size and piece_delay.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex);
            if (stopping.load()) {
                close(fd);
                break;
            }
            connections.push_back(fd);
            std::uint64_t number = ++connection_count;
            workers.emplace_back([this, fd, number] { serve_connection(fd, number); });
        }
    }

    // Waits up to d, in steps, unless the server stops or the peer hangs up.
    // False when the wait was cut short.
    bool pause(int fd, std::chrono::milliseconds d) {
        auto end = Clock::now() + d;
        while (Clock::now() < end) {
            if (stopping.load()) return false;
            // Only a hang-up is polled for, so further request bytes from the client do not cut
            // the wait short.
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
        }
        return true;
    }

    // The answer for path: the script's next response, a file, or 404.
    Response pick(const std::string& path) {
        std::lock_guard lock(mutex);
        // The key is the request target as sent, query string included: "/a?x=1" does not match a
        // script for "/a".
        auto it = scripts.find(path);
        if (it != scripts.end()) {
            Script& s = it->second;
            // With two responses, successive requests get index 0, 1, 1, 1. script refuses an
            // empty list, which keeps size() - 1 from wrapping. The response is copied out under
            // the lock, so a later script call cannot change it mid-answer.
            const Response& r = s.responses[std::min(s.next, s.responses.size() - 1)];
            ++s.next;
            return r;
        }
        if (root && !path.empty() && path[0] == '/' && path.find("..") == std::string::npos) {
            std::ifstream in(*root / path.substr(1), std::ios::binary);
            if (in) {
                std::ostringstream body;
                body << in.rdbuf();
                return Response::ok(body.str());
            }
        }
        return Response{404, "not found"};
    }

    void count_sent(std::size_t index, std::uint64_t total) {
        std::lock_guard lock(mutex);
        records[index].body_bytes_sent = total;
    }

    void serve_connection(int fd, std::uint64_t number) {
        // Kept across requests, since one recv can bring the end of one request together with the
        // start of the next.
        std::string buffer;
        char chunk[16384];
        while (!stopping.load()) {
            std::size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                // Bounds the head: more than 64 KiB without a blank line ends the connection.
                if (buffer.size() > 65536) break;
                ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            // A request body (a POST) is read whole before the answer, so
            // that it never counts as the next request's head.
            std::size_t body_length = announced_length(head);
            while (buffer.size() < body_length && !stopping.load()) {
                ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            // The client left or the server is stopping before the body was complete; such a
            // request is neither recorded nor answered.
            if (buffer.size() < body_length) break;
            std::string body = buffer.substr(0, body_length);
            buffer.erase(0, body_length);
            if (!answer(fd, head, std::move(body), number)) break;
        }
        shutdown(fd, SHUT_RDWR);
    }

    // Sends one answer; false when the connection must end.
    static std::size_t announced_length(const std::string& head) {
        std::string lowered = lower(head);
        auto at = lowered.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        // 17 is the length of the searched text, line break and colon included. For
        // "Content-Length: 42", strtoull skips the space and yields 42; a value without digits
        // yields 0.
        return static_cast<std::size_t>(std::strtoull(lowered.c_str() + at + 17, nullptr, 10));
    }

    // Returns true to keep the connection for another request and false to make serve_connection
    // end it.
    bool answer(int fd, const std::string& head, std::string body, std::uint64_t connection) {
        RecordedRequest request;
        request.body = std::move(body);
        request.time = Clock::now();
        request.connection = connection;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream first(line);
        std::string version;
        first >> request.method >> request.path >> version;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[lower(line.substr(0, colon))] = value;
        }
        std::size_t index;
        {
            std::lock_guard lock(mutex);
            // Recorded before any delay, so a test can see a request whose answer is still waiting
            // or is dropped.
            records.push_back(request);
            index = records.size() - 1;
            max_answering = std::max(max_answering, ++answering);
        }
        // Lowers the count on every way out of this function. It takes the mutex itself, so the
        // lock above has to be released before a return.
        struct Done {
            State& s;
            ~Done() {
                std::lock_guard lock(s.mutex);
                --s.answering;
            }
        } done{*this};
        Response r = pick(request.path);
        if (r.head_delay.count() > 0 && !pause(fd, r.head_delay)) return false;
        if (r.drop) return false;

        std::uint64_t total = r.body.size() + r.filler;
        std::uint64_t announced = r.content_length.value_or(total);
        std::string out =
            "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason(r.status)) + "\r\n";
        if (!r.close_delimited) out += "Content-Length: " + std::to_string(announced) + "\r\n";
        for (auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
        // A 5-byte body announced as 10 must end with a close, or the client would wait for the
        // other 5 bytes.
        bool close_after = r.close_delimited || announced > total || r.cut_after.has_value();
        if (close_after) out += "Connection: close\r\n";
        out += "\r\n";
        if (!send_all(fd, out.data(), out.size())) return false;
        // HEAD gets the same headers as GET would, Content-Length included, but no body bytes.
        if (request.method == "HEAD") return !close_after;

        // The smaller mark wins: with 100 bytes in total, a stall at 40 and a cut at 60, 40 bytes
        // go out and the stall follows.
        std::uint64_t limit = total;
        if (r.stall_after) limit = std::min(limit, *r.stall_after);
        if (r.cut_after) limit = std::min(limit, *r.cut_after);
        std::uint64_t sent = 0;
        std::string filler;
        // At least 1, since a piece size of 0 would keep the loop running without progress.
        std::size_t piece = std::max<std::size_t>(r.piece_size, 1);
        while (sent < limit && !stopping.load()) {
            if (sent > 0 && r.piece_delay.count() > 0 && !pause(fd, r.piece_delay)) return false;
            std::uint64_t want = std::min<std::uint64_t>(piece, limit - sent);
            const char* data;
            // A piece never spans body and filler: a 5-byte body with 10 filler bytes and pieces
            // of 8 goes out as 5, 8 and 2.
            if (sent < r.body.size()) {
                want = std::min<std::uint64_t>(want, r.body.size() - sent);
                data = r.body.data() + sent;
            } else {
                if (filler.size() < want) filler.assign(want, 'x');
                data = filler.data();
            }
            if (!send_all(fd, data, static_cast<std::size_t>(want))) return false;
            sent += want;
            count_sent(index, sent);
        }
        // Holds the connection for up to an hour, less if the client hangs up or the server stops.
        // A stall mark at or past the total has no effect.
        if (r.stall_after && sent < total) {
            pause(fd, std::chrono::hours(1));
            return false;
        }
        return !close_after;
    }
};

HttpServer::HttpServer() : m_state(std::make_unique<State>()) {
    bypass_proxies_for_loopback();
    auto& s = *m_state;
    s.listen_fd = listen_on_loopback(s.port, "test server");
    // The thread starts last, once the socket and port are set, so both can be read without the
    // lock. The State is on the heap, so the captured reference stays valid.
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

HttpServer::~HttpServer() {
    auto& s = *m_state;
    s.stopping.store(true);
    s.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(s.mutex);
        for (int fd : s.connections) shutdown(fd, SHUT_RDWR);
        // The threads are moved out so that they can be joined without the mutex, which workers
        // still need to finish their answers.
        workers = std::move(s.workers);
    }
    for (auto& w : workers) w.join();
    for (int fd : s.connections) close(fd);
    close(s.listen_fd);
}

std::uint16_t HttpServer::port() const {
    return m_state->port;
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_state->port) + std::string(path);
}

void HttpServer::serve_folder(std::filesystem::path root) {
    std::lock_guard lock(m_state->mutex);
    m_state->root = std::move(root);
}

void HttpServer::script(std::string path, std::vector<Response> responses) {
    if (responses.empty()) throw std::invalid_argument("test server: empty script");
    std::lock_guard lock(m_state->mutex);
    // Replacing a script also starts again from its first response.
    m_state->scripts[std::move(path)] = State::Script{std::move(responses), 0};
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(m_state->mutex);
    // A snapshot: body_bytes_sent in the copies does not follow answers still being streamed.
    return m_state->records;
}

std::vector<RecordedRequest> HttpServer::requests(std::string_view path) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_state->records) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

std::size_t HttpServer::max_concurrent() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->max_answering;
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_state->mutex);
    m_state->records.clear();
}

}  // namespace tirnel::test
