#include "telemetry/sender.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "builtin_settings.hpp"
#include "patcher/http_proxy.hpp"
#include "patcher/http_roots.hpp"
#include "patcher/test_hooks.hpp"
#include "patcher/time_scale.hpp"
#include "platform/platform.hpp"
#include "telemetry/queue.hpp"

namespace tirnel::telemetry {

namespace fs = std::filesystem;

namespace {

// The sender's own client: one handle, no redirects followed, a total limit
// per post, the shared client's proxy settings and otherwise libcurl's
// defaults (no user agent of its own).
class Poster {
  public:
    explicit Poster(const SenderOptions& options) : m_url(options.endpoint) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
        m_easy = curl_easy_init();
        m_headers = curl_slist_append(nullptr, "Content-Type: application/json");
        if (m_easy == nullptr || m_headers == nullptr) return;
        curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_SSL_OPTIONS, patcher::tls_options());
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Poster::on_header);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Poster::on_body);
        patcher::apply_proxy_settings(m_easy, m_url);
        // Tests serve HTTPS with a certificate of their own; a shipped build
        // trusts the system roots only.
        if (const char* bundle = patcher::test_switch("TIRNEL_TEST_CA_BUNDLE"))
            curl_easy_setopt(m_easy, CURLOPT_CAINFO, bundle);
        m_ready = true;
    }
    ~Poster() {
        if (m_easy != nullptr) curl_easy_cleanup(m_easy);
        if (m_headers != nullptr) curl_slist_free_all(m_headers);
    }
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    bool ready() const { return m_ready; }

    // The final status once its response head has arrived; none when the
    // request failed. The body is never read.
    std::optional<long> post(const std::string& body) {
        m_status.reset();
        m_line_status = 0;
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_perform(m_easy);
        return m_status;
    }

  private:
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Poster*>(self_ptr);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            auto space = line.find(' ');
            self->m_line_status = space == line.npos ? 0 : std::atol(line.data() + space + 1);
        } else if (line == "\r\n" || line == "\n") {
            if (self->m_line_status >= 200) {
                // The whole head is here: stop before any of the body.
                self->m_status = self->m_line_status;
                return 0;
            }
        }
        return size * count;
    }
    static size_t on_body(char*, size_t, size_t, void*) { return 0; }

    std::string m_url;
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    bool m_ready = false;
    long m_line_status = 0;
    std::optional<long> m_status;
};

bool too_old(const Event& event, Clock clock) {
    const auto now = clock();
    // A clock before 1970 cannot tell an age: nothing counts as too old.
    if (now < std::chrono::system_clock::time_point{}) return false;
    const std::uint64_t now_ms = event_time_ms(now);
    const std::uint64_t age = now_ms > event.at ? now_ms - event.at : 0;
    return age > k_max_event_age_ms;
}

void finish(const fs::path& folder, const QueuedEvent& queued) {
    // Failures are left for a later pass, which posts the event again.
    if (queued.event.kind == EventKind::FirstOpen) {
        (void)platform::rename_replace(queued.path, folder / k_first_open_sent);
    } else {
        (void)platform::remove_file(queued.path);
    }
}

PassReport pass_with(const fs::path& folder, const SenderOptions& options, Poster& poster) {
    PassReport report;
    auto lock = platform::open_lock_file(folder / k_send_lock_file);
    if (!lock || !platform::lock_exclusive_nowait(*lock)) return report;
    auto events = read_queued_events(folder);
    if (!events) return report;
    report.outcome = PassOutcome::Finished;
    for (const auto& queued : *events) {
        if (!too_old(queued.event, options.clock)) {
            auto status = poster.post(event_to_json(queued.event));
            if (!status) {
                report.outcome = PassOutcome::Stopped;
                return report;
            }
            ++report.posted;
            if (*status != 204 && *status != 400) {
                report.outcome = PassOutcome::Stopped;
                return report;
            }
        }
        finish(folder, queued);
        ++report.finished;
    }
    return report;
}

}  // namespace

SenderOptions default_sender_options() {
    SenderOptions options;
    options.endpoint = std::string(settings::k_telemetry_endpoint);
    if (const char* url = patcher::test_switch("TIRNEL_TEST_TELEMETRY_URL")) options.endpoint = url;
    options.interval = patcher::scaled(options.interval);
    options.timeout = patcher::scaled(options.timeout);
    return options;
}

PassReport run_send_pass(const fs::path& folder, const SenderOptions& options) {
    Poster poster(options);
    if (!poster.ready()) return {};
    return pass_with(folder, options, poster);
}

void run_telemetry_sender(const fs::path& folder, bool known_install, const SenderOptions& options,
                          std::stop_token stop) {
    record_first_open(folder, known_install);
    Poster poster(options);
    if (!poster.ready()) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    auto due = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        pass_with(folder, options, poster);
        // Ticks keep their schedule: a long pass is followed at once by
        // every tick that fell due meanwhile, one pass each.
        due += options.interval;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, due, [] { return false; });
    }
}

std::jthread start_telemetry_sender(fs::path folder, bool known_install) {
    return std::jthread([folder = std::move(folder), known_install](std::stop_token stop) {
        run_telemetry_sender(folder, known_install, default_sender_options(), stop);
    });
}

}  // namespace tirnel::telemetry
