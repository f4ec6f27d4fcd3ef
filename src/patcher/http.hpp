#pragma once
// The process-wide HTTP client and the mirror rule for patch-server URLs.
//
// All requests go through http_client(): one client per process, built once,
// usable from any thread. Its settings: user agent settings::k_user_agent,
// connect time-out 15 s, read-stall limit 30 s (no byte of the response for
// that long ends the request as a time-out), idle pooled connections dropped
// after 90 s, no overall limit, proxies from the usual environment variables.
//
// Requests run in an HttpSession, a set of concurrent GETs driven on the
// calling thread. Each session leases its own connection pool from the client
// and hands it back when it ends, so connections are reused across requests
// and sessions but never touched by two threads at once; DNS answers and TLS
// sessions are shared process-wide.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/error.hpp"

namespace tirnel::patcher {

inline constexpr std::chrono::milliseconds k_connect_timeout{15'000};
inline constexpr std::chrono::milliseconds k_read_stall_limit{30'000};  // scaled in tests
inline constexpr std::chrono::seconds k_idle_connection_age{90};

// Trusts the certificates of a PEM file in addition to the system roots, for
// every request started afterwards (process-wide). Real use relies on the
// system roots alone; tests trust their own certificate with it. A file
// without a certificate is an internal fault. When the environment variable
// TIRNEL_TEST_CA_BUNDLE names a PEM file as the client is built, that file is
// trusted the same way in a build with the test hooks (so tests can point the
// real binaries at their server); a shipped build ignores it.
void set_extra_ca_bundle(std::filesystem::path pem_file);

class HttpClient;

// The shared client. The first call builds it (a failure to build it is an
// internal fault that stops the process with a short message); later calls
// from any thread return the same client.
HttpClient& http_client();

// The receiving side of one GET. Every call happens on the thread that drives
// the session. Returning an error stops the transfer with that error.
class HttpReceiver {
  public:
    virtual ~HttpReceiver() = default;
    // The final response head arrived with a status below 400.
    virtual std::optional<PatchError> on_head(std::uint16_t status) {
        (void)status;
        return std::nullopt;
    }
    // The length that the final response head announced, if any; called
    // just before on_head.
    virtual void on_length(std::optional<std::uint64_t> content_length) { (void)content_length; }
    // Whether the receiver can take a piece of this size now. While it says
    // no, the transfer is paused (it does not count as stalled); the session
    // asks again on each run, so whoever frees room should wake() it.
    virtual bool ready(std::size_t piece_size) {
        (void)piece_size;
        return true;
    }
    // The next piece of the body, in order.
    virtual std::optional<PatchError> on_data(std::span<const std::byte> piece) = 0;
};

// Concurrent GETs driven by run() on one thread. Not thread-safe: one thread
// at a time. Destroying the session drops every transfer still running.
class HttpSession {
  public:
    using TransferId = std::uint64_t;
    struct Finished {
        TransferId id;
        // Success, the receiver's own error, or an HttpError: Status for
        // 400..599 (body not read); Request (with connect/timeout set where
        // they apply) when nothing of the response head arrived; Decode with
        // the cause when the body failed while streaming (timeout set when a
        // time-out caused it); Redirect; Builder for a URL that cannot be used.
        Result<void> outcome;
    };

    explicit HttpSession(HttpClient& client = http_client());
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Starts a GET of url; receiver must outlive the transfer. total_timeout
    // limits the request as a whole (from connecting until the last body byte).
    // With https_only, neither the URL nor any redirect may leave https.
    TransferId start(std::string url, HttpReceiver& receiver,
                     std::optional<std::chrono::milliseconds> total_timeout = std::nullopt,
                     bool https_only = false);
    // Drops a running transfer; it reports no outcome.
    void abandon(TransferId id);
    // Moves every transfer on, waiting at most max_wait for network activity,
    // and returns the transfers that ended.
    std::vector<Finished> run(std::chrono::milliseconds max_wait);
    std::size_t running() const;
    // Ends a wait in run() early. The one call that any thread may make.
    void wake();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One GET of a whole body into memory on the calling thread. A body longer
// than max_bytes fails as Decode.
std::expected<std::string, HttpError> http_get_text(std::string_view url,
                                                    std::chrono::milliseconds total_timeout,
                                                    std::size_t max_bytes);

// The download bases: the default patch server, the web-site mirror and the
// object-storage mirror (built-in settings unless overridden for tests).
struct DownloadBases {
    std::string patch_server;
    std::string website_mirror;
    std::string object_mirror;
};
DownloadBases download_bases();
// Replaces the built-in bases (nullopt restores them). Test use only.
void set_download_bases_for_tests(std::optional<DownloadBases> bases);

// The ordered places from which url can be fetched: for a URL under the
// default patch server base or the web-site mirror base (the base followed by
// "/"), the same suffix on the patch server, the web-site mirror and, for
// suffixes under "/releases/" or "/files/", the object-storage mirror; any
// other URL alone. Never empty; no I/O.
std::vector<std::string> download_sources(std::string_view url);

}  // namespace tirnel::patcher
