#pragma once
// JSON documents from the patch server: one URL with bounded retries, and the
// walk over a URL's download sources (first success wins).
//
// Every failure is an Http error: status 400..599, network and time-out
// failures, and a body that does not decode as the requested type (Decode,
// never retried). Retryable failures (HttpError::is_retryable) are tried
// again after min(500 ms * 2^min(n-1, 5), 10 s) following attempt n.
// Calls block the calling thread (waits included) and cannot be cancelled.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "patcher/config.hpp"
#include "patcher/error.hpp"
#include "patcher/http.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/manifest.hpp"

namespace tirnel::patcher {

// One JSON request as a whole, from connecting to the last byte (scaled in tests).
inline constexpr std::chrono::milliseconds k_json_request_timeout{15'000};
// A JSON document larger than this is refused as Decode rather than held in memory.
inline constexpr std::size_t k_max_json_body = std::size_t{256} << 20;

// The wait after failed attempt n (n >= 1), unscaled: 0.5, 1, 2, 4, 8, then 10 s.
std::chrono::milliseconds retry_delay(std::uint32_t attempt);
// Sleeps retry_delay(attempt), scaled.
void wait_before_retry(std::uint32_t attempt);
// One attempt: GET url, status checked, whole body read.
std::expected<std::string, HttpError> fetch_json_text(std::string_view url);
// The Http Decode error of a body that is not the requested JSON.
HttpError json_decode_failure(std::string_view url, const JsonError& error);

// Fetches url and decodes it with decode (a callable JsonResult<T>(std::string_view)),
// making at most max_attempts attempts (at least one).
template <class Decode>
auto fetch_json_with_retry(std::string_view url, std::uint32_t max_attempts, Decode&& decode)
    -> Result<typename std::invoke_result_t<Decode&, std::string_view>::value_type> {
    for (std::uint32_t n = 1;; ++n) {
        auto body = fetch_json_text(url);
        if (body) {
            auto value = decode(std::string_view(*body));
            if (value) return std::move(*value);
            return std::unexpected(PatchError(json_decode_failure(url, value.error())));
        }
        if (n >= max_attempts || !body.error().is_retryable()) {
            return std::unexpected(PatchError(std::move(body).error()));
        }
        wait_before_retry(n);
    }
}

// The walk over download_sources(url): a lone source gets 5 attempts; of
// several, the first gets 3 and every later one 5. Returns the first success,
// else the last source's error.
template <class Decode>
auto fetch_json_from_sources(std::string_view url, Decode&& decode)
    -> Result<typename std::invoke_result_t<Decode&, std::string_view>::value_type> {
    auto sources = download_sources(url);
    if (sources.size() == 1) return fetch_json_with_retry(sources.front(), 5, decode);
    std::optional<PatchError> last;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto result = fetch_json_with_retry(sources[i], i == 0 ? 3 : 5, decode);
        if (result) return result;
        last = std::move(result).error();
    }
    return std::unexpected(std::move(*last));
}

// "{patch_url}/channels.json" over its sources. A list whose manifest_version
// is not 2 fails with UnsupportedManifestVersion (no further source is tried).
Result<Channels> fetch_channels(const LauncherConfig& config);

// "{patch_url}/releases/{version}/manifest.json" over its sources, decoded as
// a Manifest; what the manifest holds is the caller's to check.
Result<Manifest> fetch_release_manifest(std::string_view patch_url, std::string_view version);

}  // namespace tirnel::patcher
