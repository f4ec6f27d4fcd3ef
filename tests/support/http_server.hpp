#pragma once
// A loopback HTTP/1.1 server for tests: serves a folder and answers scripted
// responses per path, recording every request. It listens on 127.0.0.1 at a
// port the system chooses, one thread per connection, keep-alive honoured.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirnel::test {

// One scripted answer.
struct Response {
    int status = 200;
    std::string body;
    // Extra header lines ("Name", "value"), sent after Content-Length.
    std::vector<std::pair<std::string, std::string>> headers;
    // The announced length; body.size() + filler when unset. Announcing more
    // than is sent makes the server close the connection after the bytes it
    // sends (a short body); announcing less still sends everything.
    std::optional<std::uint64_t> content_length;
    // Bytes of 'x' streamed after body, never held in memory.
    std::uint64_t filler = 0;
    // Sent without Content-Length; the end of the body is the connection's close.
    bool close_delimited = false;
    // Wait before the response head.
    std::chrono::milliseconds head_delay{0};
    // Body bytes go out in pieces of this size with this pause between them.
    std::size_t piece_size = 65536;
    std::chrono::milliseconds piece_delay{0};
    // After this many body bytes, send nothing more but keep the connection
    // open until the client goes away (a stall).
    std::optional<std::uint64_t> stall_after;
    // Close the connection after the wait, without sending anything (a drop).
    bool drop = false;
    // After this many body bytes, close the connection (a cut).
    std::optional<std::uint64_t> cut_after;

    static Response ok(std::string body) { return Response{200, std::move(body)}; }
    static Response status_only(int status) { return Response{status, "error"}; }
};

struct RecordedRequest {
    std::string method;
    std::string path;                            // the request target as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // the request's own body (Content-Length)
    std::chrono::steady_clock::time_point time;  // when its head had arrived
    std::uint64_t body_bytes_sent = 0;           // updated while the answer streams
    std::uint64_t connection = 0;                // which connection carried it, from 1
};

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}" followed by path.
    std::string url(std::string_view path = "") const;

    // Paths without a script are files under root (404 when absent).
    void serve_folder(std::filesystem::path root);
    // Successive requests for path get these answers in turn; the last one
    // repeats once the list is used up. Replaces an earlier script.
    void script(std::string path, std::vector<Response> responses);
    void script(std::string path, Response response) {
        script(std::move(path), std::vector{response});
    }

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view path) const;
    void clear_requests();
    // The most requests that were being answered at the same time.
    std::size_t max_concurrent() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Keeps the HTTP client off any proxy set in the environment, so that test
// traffic stays on loopback. Called by the server fixtures; idempotent.
void bypass_proxies_for_loopback();

}  // namespace tirnel::test
