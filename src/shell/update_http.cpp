// The updater's requests over the shared HTTP client: https only, bounded
// bodies, the page's time-out over the whole request.

#include <cstdint>
#include <optional>

#include "patcher/http.hpp"
#include "shell/update.hpp"

namespace tirnel::shell {

namespace {

// 1u << 20 is 1,048,576 bytes. It bounds descriptor answers only; installer downloads bring their
// own limit through https_download.
constexpr std::uint64_t k_max_descriptor_bytes = 1u << 20;

// Gathers the body of one request in memory and passes its progress on. The size limit is applied
// twice: to the announced length before any body is taken, and to the bytes that really arrive.
class Collect : public patcher::HttpReceiver {
  public:
    Collect(std::uint64_t max_bytes, const DownloadEvents* events)
        : m_max(max_bytes), m_events(events) {}

    void on_length(std::optional<std::uint64_t> length) override { m_length = length; }
    std::optional<patcher::PatchError> on_head(std::uint16_t status) override {
        m_status = status;
        // This test needs on_length to have run before on_head. It stands before the started
        // event, so a body refused by its announced length reports no start. A length equal to the
        // limit passes.
        if (m_length && *m_length > m_max) return too_large();
        if (m_events && m_events->started) m_events->started(m_length);
        return std::nullopt;
    }
    std::optional<patcher::PatchError> on_data(std::span<const std::byte> piece) override {
        // Catches bodies whose length was absent or wrong. Testing before the append keeps m_body
        // within m_max: with 1,048,000 bytes held and a limit of 1,048,576, a piece of 576 fits
        // and one of 577 is refused.
        if (m_body.size() + piece.size() > m_max) return too_large();
        m_body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        if (m_events && m_events->progress) m_events->progress(piece.size());
        return std::nullopt;
    }

    int status() const { return m_status; }
    // Moves the body out, so it can be taken once per request.
    std::string take_body() { return std::move(m_body); }

  private:
    patcher::PatchError too_large() const {
        return patcher::other_error("the answer is larger than " + std::to_string(m_max) +
                                    " bytes");
    }

    std::uint64_t m_max;
    // Not owned, and null when nobody listens; the events must outlive the request.
    const DownloadEvents* m_events;
    std::optional<std::uint64_t> m_length;
    int m_status = 0;
    std::string m_body;
};

std::expected<std::string, std::string> get(const std::string& url,
                                            std::chrono::milliseconds timeout, Collect& collect) {
    if (!url.starts_with("https://")) return std::unexpected(url + " does not use https");
    patcher::HttpSession session;
    session.start(url, collect, timeout, true);
    // The session holds a single request, so the first finished entry is the answer. The loop
    // keeps no deadline of its own and relies on the timeout given to start.
    for (;;) {
        for (auto& finished : session.run(std::chrono::milliseconds(100))) {
            if (!finished.outcome) return std::unexpected(finished.outcome.error().display());
            return collect.take_body();
        }
    }
}

}  // namespace

std::expected<std::string, std::string> https_download(const std::string& url,
                                                       std::chrono::milliseconds timeout,
                                                       std::uint64_t max_bytes,
                                                       const DownloadEvents& events) {
    Collect collect(max_bytes, &events);
    auto body = get(url, timeout, collect);
    // A failed download ends without the finished event; the caller learns of it from the returned
    // error.
    if (body && events.finished) events.finished();
    return body;
}

EndpointFetch https_endpoint_fetch(std::chrono::milliseconds timeout) {
    // The timeout is captured by value because the returned function outlives this call.
    return [timeout](const std::string& url) -> std::expected<EndpointAnswer, std::string> {
        Collect collect(k_max_descriptor_bytes, nullptr);
        auto body = get(url, timeout, collect);
        if (!body) return std::unexpected(std::move(body).error());
        return EndpointAnswer{collect.status(), std::move(*body)};
    };
}

}  // namespace tirnel::shell
