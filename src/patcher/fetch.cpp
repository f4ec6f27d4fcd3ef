/*
 * Builds the URLs of the patch server's JSON documents, hands them with a parser to the walk over
 * the download sources, and supplies the single request, the wait and the decode error that the
 * retry template calls.
 */
#include "patcher/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "patcher/time_scale.hpp"

namespace tirnel::patcher {

std::chrono::milliseconds retry_delay(std::uint32_t attempt) {
    // Attempt 5 gives 4 doublings and 8 s; attempt 6 gives 5, whose 16 s is cut to 10 s. The limit
    // of 5 also keeps the shift in range for large attempts.
    std::uint32_t doublings = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 5);
    return std::min(std::chrono::milliseconds(500) * (1u << doublings),
                    std::chrono::milliseconds(10'000));
}

void wait_before_retry(std::uint32_t attempt) {
    std::this_thread::sleep_for(scaled(retry_delay(attempt)));
}

std::expected<std::string, HttpError> fetch_json_text(std::string_view url) {
    return http_get_text(url, scaled(k_json_request_timeout), k_max_json_body);
}

HttpError json_decode_failure(std::string_view url, const JsonError& error) {
    return HttpError{HttpErrorKind::Decode, std::string(url), 0, false, false, error.display()};
}

Result<Channels> fetch_channels(const LauncherConfig& config) {
    auto url = fmt::format("{}/channels.json", config.patch_url);
    Channels channels = TRY(fetch_json_from_sources(url, parse_channels));
    if (channels.manifest_version != 2) {
        return std::unexpected(PatchError::unsupported_manifest_version(channels.manifest_version));
    }
    return channels;
}

Result<Manifest> fetch_release_manifest(std::string_view patch_url, std::string_view version) {
    auto url = fmt::format("{}/releases/{}/manifest.json", patch_url, version);
    return fetch_json_from_sources(url, parse_manifest);
}

}  // namespace tirnel::patcher
