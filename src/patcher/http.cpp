/*
 * Runs HTTP transfers over libcurl and maps a URL to the places it can be downloaded from. One
 * process-wide client holds the DNS and TLS session caches and a stock of idle connection pools;
 * each session leases one pool and drives its transfers on the thread that calls run(). The
 * libcurl callbacks feed each transfer's receiver and note why our side stopped it, and run() then
 * turns ended transfers into results, starts the next hop of redirects and ends silent transfers.
 * A session must be destroyed or a transfer finished before its receiver goes, as only a pointer
 * to it is held.
 */
#include "patcher/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "builtin_settings.hpp"
#include "patcher/http_proxy.hpp"
#include "patcher/http_roots.hpp"
#include "patcher/test_hooks.hpp"
#include "patcher/time_scale.hpp"

namespace tirnel::patcher {

namespace {

using Clock = std::chrono::steady_clock;

// Guards the override of the download bases and the list of published root sets. The current root
// set is an atomic pointer instead, so making a request takes no lock for it.
std::mutex g_options_mutex;
std::optional<DownloadBases> g_bases_override;

// Extra trusted roots. Published once and never freed: a request in flight
// may still point at an earlier set.
std::atomic<const ExtraRoots*> g_extra_roots{nullptr};

// For set-up failures that leave no client to report an error through. The length is passed to
// printf because a string_view need not end in a null byte.
[[noreturn]] void internal_fault(std::string_view what) {
    std::fprintf(stderr, "internal error: cannot build the HTTP client: %.*s\n",
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace

// Takes effect for requests made after the store, including the next hop of a transfer already
// running; a request already made keeps the set it was given. A bundle that yields no set ends the
// process.
void set_extra_ca_bundle(std::filesystem::path pem_file) {
    const ExtraRoots* roots = load_extra_roots(pem_file);
    if (roots == nullptr) internal_fault("no certificate read from " + pem_file.string());
    std::lock_guard lock(g_options_mutex);
    // Every set stays reachable for as long as the process lives.
    static auto* published = new std::vector<const ExtraRoots*>();
    published->push_back(roots);
    g_extra_roots.store(roots);
}

// What all sessions have in common: the share handle, the locks libcurl needs for it, and the idle
// multi handles. Sessions on different threads use it at once, so the idle list has a mutex of its
// own.
class HttpClient {
  public:
    HttpClient() {
        // The global set-up has to come before any other libcurl call; it runs once because
        // http_client() builds a single client.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) internal_fault("curl_global_init");
        m_share = curl_share_init();
        if (m_share == nullptr) internal_fault("curl_share_init");
        // The share holds only what libcurl can share between threads: DNS
        // answers and TLS sessions. A shared connection cache is not safe
        // across threads in libcurl, so connections pool per session lease.
        bool ok =
            curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &HttpClient::lock) == CURLSHE_OK &&
            curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock) == CURLSHE_OK &&
            curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ok) internal_fault("curl_share_setopt");
        // Test runs start the programs against a loopback server with its own
        // certificate. Read once, here, like TIRNEL_TEST_TIME_SCALE; a root set
        // in-process before the client was built wins. A shipped program never
        // lets its environment add a trusted root (test_switch).
        const char* bundle = test_switch("TIRNEL_TEST_CA_BUNDLE");
        if (bundle != nullptr && g_extra_roots.load() == nullptr) set_extra_ca_bundle(bundle);
    }

    // A connection pool (a multi handle) for one thread until it is returned.
    CURLM* lease() {
        {
            std::lock_guard lock(m_pool_mutex);
            // The pool returned last is leased first, as its connections are the likeliest to be
            // still open.
            if (!m_idle.empty()) {
                CURLM* multi = m_idle.back();
                m_idle.pop_back();
                return multi;
            }
        }
        CURLM* multi = curl_multi_init();
        if (multi == nullptr) internal_fault("curl_multi_init");
        return multi;
    }

    // Takes a pool with no request left in it; Impl's destructor drops its transfers first. Up to
    // 8 pools are kept with their open connections, and a ninth is closed, outside the lock so
    // that other leases need not wait for it.
    void give_back(CURLM* multi) {
        {
            std::lock_guard lock(m_pool_mutex);
            if (m_idle.size() < k_max_idle_pools) {
                m_idle.push_back(multi);
                return;
            }
        }
        curl_multi_cleanup(multi);
    }

    // A new request handle with every shared setting applied.
    CURL* new_request(const std::string& url) {
        CURL* easy = curl_easy_init();
        if (easy == nullptr) return nullptr;
        static const std::string user_agent(settings::k_user_agent);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
        // Keeps libcurl from using signals for its time-outs, which would not work with transfers
        // on several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(k_connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(k_idle_connection_age.count()));
        // Only web URLs: a patch URL must never reach files or other protocols.
        // Redirects are followed by the session, each as a request of its own
        // with the proxy of its own URL.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Fewer, larger reads; a chunk is streamed through this buffer.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, tls_options());
        if (const ExtraRoots* roots = g_extra_roots.load()) apply_extra_roots(easy, roots);
        apply_proxy_settings(easy, url);
        return easy;
    }

  private:
    static constexpr std::size_t k_max_idle_pools = 8;

    // libcurl names the kind of data it is about to touch, and each kind has its own mutex, so a
    // DNS lookup does not wait for a TLS session. The access argument is ignored: readers exclude
    // each other too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<HttpClient*>(self)->m_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<HttpClient*>(self)->m_locks[static_cast<std::size_t>(data)].unlock();
    }
    CURLSH* m_share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> m_locks;
    std::mutex m_pool_mutex;
    std::vector<CURLM*> m_idle;
};

// Built by the first caller; the language makes other threads that arrive meanwhile wait until the
// constructor is done.
HttpClient& http_client() {
    // Never destroyed: threads may still use it while the process exits.
    static HttpClient* client = new HttpClient();
    return *client;
}

// ---------------------------------------------------------------------------

struct HttpSession::Impl {
    static constexpr int k_max_redirects = 10;

    // One download from start() to its result, across all its redirect hops. libcurl keeps this
    // object's address as callback data and as the handle's private pointer, so it lives behind a
    // unique_ptr and must not move while a handle exists.
    struct Transfer {
        TransferId id = 0;
        std::string url;  // as started; errors name it
        HttpReceiver* receiver = nullptr;
        // The handle of the current hop; null once that hop has been dropped.
        CURL* easy = nullptr;
        std::array<char, CURL_ERROR_SIZE> errbuf{};
        bool https_only = false;
        // A point in time rather than a duration, so that each hop can work out what is left.
        std::optional<Clock::time_point> deadline;
        int redirects = 0;
        bool redirected = false;  // this hop's head is a redirect
        // Set once the final head has been read. It also decides how a later failure is classed:
        // Request before, Decode after.
        bool head_done = false;
        bool saw_location = false;
        bool paused = false;
        // Size of the piece the receiver refused, which ready() is asked about again before
        // resuming.
        std::size_t paused_size = 0;
        std::optional<PatchError> own_error;  // set when our side stopped it
        Clock::time_point last_activity;
    };

    HttpClient& client;
    CURLM* multi;
    TransferId next_id = 1;
    std::map<TransferId, std::unique_ptr<Transfer>> transfers;
    std::vector<Finished> ready;  // ended before they could be added

    explicit Impl(HttpClient& c) : client(c), multi(c.lease()) {}
    // Every request must leave the multi handle before it goes back, since the next session to
    // lease it knows nothing of them.
    ~Impl() {
        for (auto& [id, t] : transfers) drop(*t);
        client.give_back(multi);
    }

    // Removes the handle from the pool before freeing it, the order libcurl requires. After this
    // no callback runs for the hop, so it also serves to stop a transfer midway.
    void drop(Transfer& t) {
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
        t.easy = nullptr;
    }

    // Called once per header line. Lines are only scanned for a location until the blank line that
    // ends the head; there the status decides between interim head, redirect, error and a real
    // response. Returning something other than len makes libcurl stop the transfer, and own_error
    // then tells why.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        std::size_t len = size * count;
        t.last_activity = Clock::now();
        if (t.head_done) return len;  // trailers
        std::string_view line(data, len);
        if (line.size() >= 9 && strncasecmp_ascii(line.substr(0, 9), "location:")) {
            t.saw_location = true;
        }
        if (line != "\r\n" && line != "\n") return len;
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        bool redirect = t.saw_location &&
                        (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
        // Cleared for each head, so that a location seen in an interim head does not count for the
        // final one.
        t.saw_location = false;
        if (code < 200) return len;  // an interim head
        if (redirect) {
            // Its body is read and dropped, keeping the connection; the
            // target is requested once this hop ends.
            t.redirected = true;
            return len;
        }
        t.head_done = true;
        // Stops before the error page is read. The error names the URL the transfer was started
        // with, not the hop that answered.
        if (code >= 400 && code <= 599) {
            t.own_error = PatchError(
                HttpError{HttpErrorKind::Status, t.url, static_cast<std::uint16_t>(code)});
            return 0;
        }
        // An exception must not unwind through libcurl's C code, so whatever the receiver throws
        // becomes an error of the transfer.
        try {
            // libcurl reports an unknown length as -1, which the receiver gets as nullopt; 0 is a
            // real length and is passed on.
            curl_off_t length = -1;
            curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            t.receiver->on_length(length >= 0 ? std::optional<std::uint64_t>(length)
                                              : std::nullopt);
            t.own_error = t.receiver->on_head(static_cast<std::uint16_t>(code));
        } catch (...) {
            t.own_error = other_error("out of memory");
        }
        return t.own_error ? 0 : len;
    }

    // Asks the receiver for room before handing it a piece, so a slow receiver holds back the
    // network instead of filling memory. The activity time is noted first, so dropped redirect
    // bodies count as signs of life too.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        std::size_t len = size * count;
        t.last_activity = Clock::now();
        if (t.redirected) return len;
        t.head_done = true;
        try {
            if (!t.receiver->ready(len)) {
                // libcurl keeps the piece and hands it over again on resume.
                t.paused = true;
                t.paused_size = len;
                return CURL_WRITEFUNC_PAUSE;
            }
            t.own_error = t.receiver->on_data(
                std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), len));
        } catch (...) {
            t.own_error = other_error("out of memory");
        }
        return t.own_error ? 0 : len;
    }

    // The connection is up and the request is about to go out: the stall
    // clock measures the server from here.
    static int on_prereq(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->last_activity = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // Folds only a, so b must already be in lower case, as "location:" is.
    static bool strncasecmp_ascii(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }

    // Classes a libcurl failure so that is_retryable() can decide. For example, a connection cut
    // before the head is a Request error and is retried, while one cut in the middle of the body
    // is a Decode error without a time-out and is not.
    HttpError failure(const Transfer& t, CURLcode code) const {
        HttpError e;
        e.url = t.url;
        // The handle's own message has more detail than the general text for the code, but libcurl
        // does not fill it for every failure.
        e.cause = t.errbuf[0] != '\0' ? std::string(t.errbuf.data()) : curl_easy_strerror(code);
        e.kind = t.head_done ? HttpErrorKind::Decode : HttpErrorKind::Request;
        switch (code) {
            case CURLE_URL_MALFORMAT:
            case CURLE_NOT_BUILT_IN:
            case CURLE_BAD_FUNCTION_ARGUMENT:
                e.kind = HttpErrorKind::Builder;
                break;
            case CURLE_UNSUPPORTED_PROTOCOL:
                // On the first hop the caller's URL has the wrong scheme; on a later one the
                // server pointed to a scheme that is not allowed, such as http in an https-only
                // transfer.
                e.kind = t.redirects > 0 ? HttpErrorKind::Redirect : HttpErrorKind::Builder;
                break;
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
                e.connect = true;
                break;
            case CURLE_OPERATION_TIMEDOUT: {
                e.timeout = true;
                curl_off_t connected = 0;
                curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
                // A connect time of 0 with no head read means the time ran out before a connection
                // was up, so it counts as a failure to connect as well.
                e.connect = connected == 0 && !t.head_done;
                break;
            }
            default:
                break;
        }
        return e;
    }

    // own_error is looked at first: when a callback stops the transfer, libcurl reports just a
    // write error, which would hide the real reason. With neither error the outcome stays a
    // success.
    Finished finish(Transfer& t, CURLcode code) {
        Finished f{t.id, {}};
        if (t.own_error) {
            f.outcome = std::unexpected(std::move(*t.own_error));
        } else if (code != CURLE_OK) {
            f.outcome = std::unexpected(PatchError(failure(t, code)));
        }
        return f;
    }

    static HttpError hop_error(HttpErrorKind kind, const Transfer& t, std::string cause) {
        HttpError e{kind, t.url};
        e.cause = std::move(cause);
        return e;
    }

    // Makes the request of t's next hop and adds it to the pool; the error
    // when it cannot be made.
    std::optional<HttpError> begin(Transfer& t, const std::string& url) {
        t.easy = client.new_request(url);
        CURL* e = t.easy;
        if (e == nullptr) {
            return hop_error(HttpErrorKind::Builder, t, "cannot create the request");
        }
        // State of a single hop starts afresh, so a message or flag of the previous one cannot
        // colour this one. The redirect count and the deadline carry over.
        t.errbuf[0] = '\0';
        t.head_done = false;
        t.saw_location = false;
        t.redirected = false;
        t.last_activity = Clock::now();
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf.data());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::on_prereq);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
        // Narrows the "http,https" set by new_request, so it must come after it. Being applied on
        // every hop, it also stops a redirect from https to http.
        if (t.https_only) curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
        if (t.deadline) {
            // The total limit covers every hop; at least 1 ms, as 0 is none.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
            // With a limit of 15 s and 4 s spent on earlier hops, this one gets 11000 ms. A
            // deadline already passed gives a negative rest, which becomes 1 and times out almost
            // at once.
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                             std::max<long>(1, static_cast<long>(left.count())));
        }
        if (curl_multi_add_handle(multi, e) != CURLM_OK) {
            // The handle never joined the pool, so it is freed directly rather than through
            // drop().
            curl_easy_cleanup(e);
            t.easy = nullptr;
            return hop_error(HttpErrorKind::Builder, t, "cannot start the request");
        }
        return std::nullopt;
    }

    // The target of the redirect that ended t's hop as its next hop.
    std::optional<HttpError> follow(Transfer& t) {
        // libcurl resolves the location once the hop has ended.
        char* location = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
        // Copied because the text belongs to the handle that drop() frees next.
        const std::string target = location != nullptr ? location : "";
        drop(t);
        if (target.empty()) {
            return hop_error(HttpErrorKind::Redirect, t, "redirect to no usable location");
        }
        // Ten redirects are followed; the eleventh ends the transfer.
        if (++t.redirects > k_max_redirects) {
            return hop_error(HttpErrorKind::Redirect, t,
                             fmt::format("Maximum ({}) redirects followed", k_max_redirects));
        }
        return begin(t, target);
    }

    // Collects every hop that has ended. A finished transfer is reported and erased, while a
    // redirected one keeps its id and its place in the map, so the caller sees nothing of the hop.
    void drain(std::vector<Finished>& out) {
        std::vector<Transfer*> redirected;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            // Read before drop(), because the message does not outlive the removal of its handle.
            CURLcode code = msg->data.result;
            // A redirect hop that failed, say by a cut connection while its body was read, is not
            // followed but reported as a failure.
            if (code == CURLE_OK && !t->own_error && t->redirected) {
                redirected.push_back(t);
                continue;
            }
            out.push_back(finish(*t, code));
            drop(*t);
            transfers.erase(t->id);
        }
        // Followed only after the message queue has been read out, so no new request is added to
        // the pool during that loop.
        for (Transfer* t : redirected) {
            if (auto error = follow(*t)) {
                // follow() has already freed the handle on each of its error paths, so the entry
                // is just erased.
                out.push_back(Finished{t->id, std::unexpected(PatchError(std::move(*error)))});
                transfers.erase(t->id);
            }
        }
    }

    // Resumes paused transfers whose receivers have room again. Resuming
    // delivers the kept piece at once, which may pause it again.
    void resume_ready() {
        for (auto& [id, t] : transfers) {
            if (!t->paused || !t->receiver->ready(t->paused_size)) continue;
            // Cleared before the resume, since on_body may run inside that call and set it again.
            // The stall clock restarts too, or the time spent paused would count against the
            // server.
            t->paused = false;
            t->last_activity = Clock::now();
            curl_easy_pause(t->easy, CURLPAUSE_CONT);
        }
    }

    // Ends transfers that have been silent for longer than the limit, however much they received
    // before; the total limit is separate and left to libcurl. A paused transfer is skipped,
    // because there the silence is our own. The error is marked as a time-out, which makes it
    // retryable even in the middle of a body.
    void check_stalls(std::vector<Finished>& out) {
        auto limit = scaled(k_read_stall_limit);
        auto now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            Transfer& t = *it->second;
            if (t.paused || now - t.last_activity <= limit) {
                ++it;
                continue;
            }
            HttpError e{t.head_done ? HttpErrorKind::Decode : HttpErrorKind::Request, t.url};
            e.timeout = true;
            e.cause = fmt::format("operation timed out: no data received for {} ms", limit.count());
            out.push_back(Finished{t.id, std::unexpected(PatchError(std::move(e)))});
            drop(t);
            it = transfers.erase(it);
        }
    }
};

HttpSession::HttpSession(HttpClient& client) : m_impl(std::make_unique<Impl>(client)) {}
HttpSession::~HttpSession() = default;

// Gives an id even when the request cannot be made; that failure comes out of the next run(), so
// callers handle errors in one place. The total limit counts from here and spans all redirects.
HttpSession::TransferId HttpSession::start(std::string url, HttpReceiver& receiver,
                                           std::optional<std::chrono::milliseconds> total_timeout,
                                           bool https_only) {
    auto& s = *m_impl;
    auto t = std::make_unique<Impl::Transfer>();
    t->id = s.next_id++;
    t->url = std::move(url);
    t->receiver = &receiver;
    t->https_only = https_only;
    if (total_timeout) t->deadline = Clock::now() + *total_timeout;
    const TransferId id = t->id;
    if (auto error = s.begin(*t, t->url)) {
        s.ready.push_back(Finished{id, std::unexpected(PatchError(std::move(*error)))});
        return id;
    }
    s.transfers.emplace(id, std::move(t));
    return id;
}

// Stops a running transfer without a result: run() will not report it. An id that is not running,
// such as one already finished, is ignored.
void HttpSession::abandon(TransferId id) {
    auto& s = *m_impl;
    auto it = s.transfers.find(id);
    if (it == s.transfers.end()) return;
    s.drop(*it->second);
    s.transfers.erase(it);
}

// Does one round of work: resume, transfer, collect, and, if nothing ended, wait once for up to
// max_wait and try again. It may return empty, so callers loop. With max_wait 0 it does not wait.
std::vector<HttpSession::Finished> HttpSession::run(std::chrono::milliseconds max_wait) {
    auto& s = *m_impl;
    std::vector<Finished> out = std::move(s.ready);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    s.ready.clear();
    s.resume_ready();
    int still = 0;
    curl_multi_perform(s.multi, &still);
    s.drain(out);
    if (out.empty() && max_wait.count() > 0) {
        // Waits even with nothing to watch, so callers can use it as their timer.
        curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(max_wait.count()), nullptr);
        curl_multi_perform(s.multi, &still);
        s.drain(out);
    }
    // Comes last, so that data read in this round has already renewed the activity times.
    s.check_stalls(out);
    return out;
}

// Counts a transfer between redirects as one, and leaves out failures that still wait for the next
// run().
std::size_t HttpSession::running() const {
    return m_impl->transfers.size();
}

// May be called from another thread, as libcurl allows for this function. It ends the wait inside
// run() early; a receiver that has room again gets its paused transfer resumed at the start of the
// following run().
void HttpSession::wake() {
    curl_multi_wakeup(m_impl->multi);
}

// ---------------------------------------------------------------------------

namespace {

// Gathers a body in memory up to a fixed size. It keeps only a view of the URL, which must outlive
// it.
class TextReceiver final : public HttpReceiver {
  public:
    TextReceiver(std::string_view url, std::size_t max) : m_url(url), m_max(max) {}
    std::optional<PatchError> on_data(std::span<const std::byte> piece) override {
        // The body never grows past the maximum, so the subtraction cannot wrap, whereas adding
        // the sizes could. With a maximum of 10 and 7 bytes held, a piece of 3 fits and one of 4
        // is refused.
        if (piece.size() > m_max - m_body.size()) {
            return PatchError(HttpError{HttpErrorKind::Decode, std::string(m_url), 0, false, false,
                                        fmt::format("response body exceeds {} bytes", m_max)});
        }
        m_body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return std::nullopt;
    }
    std::string& body() { return m_body; }

  private:
    std::string_view m_url;
    std::size_t m_max;
    std::string m_body;
};

}  // namespace

std::expected<std::string, HttpError> http_get_text(std::string_view url,
                                                    std::chrono::milliseconds total_timeout,
                                                    std::size_t max_bytes) {
    TextReceiver receiver(url, max_bytes);
    // Declared after the receiver and so destroyed before it: the transfer is gone by the time its
    // receiver is.
    HttpSession session;
    session.start(std::string(url), receiver, total_timeout);
    for (;;) {
        // The session has a single transfer, so the first result is the one waited for; an empty
        // round just means it is still going.
        auto finished = session.run(std::chrono::milliseconds(100));
        if (finished.empty()) continue;
        auto& outcome = finished.front().outcome;
        if (outcome) return std::move(receiver.body());
        if (auto* http = outcome.error().get_if<HttpError>()) return std::unexpected(*http);
        // The return type carries only HttpError, so any other error, such as the one made from a
        // caught exception, is passed on as Decode with its text as the cause.
        return std::unexpected(HttpError{HttpErrorKind::Decode, std::string(url), 0, false, false,
                                         outcome.error().display()});
    }
}

// ---------------------------------------------------------------------------

DownloadBases download_bases() {
    // Hands out a copy, so callers use the bases without holding the lock.
    std::lock_guard lock(g_options_mutex);
    if (g_bases_override) return *g_bases_override;
    return DownloadBases{std::string(settings::k_default_patch_base),
                         std::string(settings::k_website_mirror_base),
                         std::string(settings::k_object_mirror_base)};
}

void set_download_bases_for_tests(std::optional<DownloadBases> bases) {
    std::lock_guard lock(g_options_mutex);
    // Passing nullopt brings back the built-in bases.
    g_bases_override = std::move(bases);
}

// Lists where a file can be fetched, in the order to try. A URL under the website mirror is mapped
// back, so the patch server still comes first; a URL under neither of these two bases is its own
// only source.
std::vector<std::string> download_sources(std::string_view url) {
    DownloadBases bases = download_bases();
    auto under = [&](const std::string& base) {
        // The slash must follow the base directly: for a base ending in "/patch", "/patch/files/x"
        // matches, but "/patches/x" and the bare base do not.
        return url.size() > base.size() && url.starts_with(base) && url[base.size()] == '/';
    };
    std::string_view suffix;
    if (under(bases.patch_server)) {
        suffix = url.substr(bases.patch_server.size());
    } else if (under(bases.website_mirror)) {
        suffix = url.substr(bases.website_mirror.size());
    } else {
        return {std::string(url)};
    }
    std::vector<std::string> sources;
    sources.push_back(bases.patch_server + std::string(suffix));
    sources.push_back(bases.website_mirror + std::string(suffix));
    // The third source is offered only for these two folders. "/channels.json" therefore gets two
    // sources, and "/releases/1.0/manifest.json" three.
    if (suffix.starts_with("/releases/") || suffix.starts_with("/files/")) {
        sources.push_back(bases.object_mirror + std::string(suffix));
    }
    return sources;
}

}  // namespace tirnel::patcher
