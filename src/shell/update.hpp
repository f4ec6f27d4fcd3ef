#pragma once
// The launcher's self-update: the release descriptor that the makers' update
// endpoints serve, the check over those endpoints, and the installer's
// signature check. The network and the installer start are behind small
// function types, so the rules run without either in tests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirnel::shell {

// {"version": "v1.2.3" or "1.2.3", "notes": text, "pub_date": RFC 3339,
//  "platforms": {"{os}-{arch}": {"url": https URL, "signature": base64 of a
//  minisign signature file}}}
struct UpdateDescriptor {
    std::string version;  // without a leading "v"
    std::string notes;
    std::string pub_date;  // empty when the descriptor has none
    std::string url;
    std::string signature;
    std::string raw_json;
};

// "linux-x86_64" here, "windows-x86_64" on Windows.
std::string_view update_target();

// Reads a descriptor and picks the entry of target. Fails with a text naming
// the fault: not JSON, a version that is not semantic, a pub_date that is not
// RFC 3339, no entry for target, a URL that is not https.
std::expected<UpdateDescriptor, std::string> parse_descriptor(std::string_view body,
                                                              std::string_view target);

bool is_rfc3339(std::string_view text);

// One answer of an endpoint: its status (below 400) and body.
struct EndpointAnswer {
    int status = 200;
    std::string body;
};
// GET of url within timeout; an error text for statuses of 400 and above and
// for every failure to get an answer.
using EndpointFetch =
    std::function<std::expected<EndpointAnswer, std::string>(const std::string& url)>;

// Asks the endpoints in order: 204 ends the check with no update; any other
// status that is not a success, an answer that is not a valid descriptor, an
// endpoint that is not https or a request error moves on. The first valid
// descriptor decides: an update when its version is newer than current, else
// none. Fails, naming the last fault, when no endpoint gives a descriptor.
std::expected<std::optional<UpdateDescriptor>, std::string> check_for_update(
    std::span<const std::string> endpoints, std::string_view current_version,
    std::string_view target, const EndpointFetch& fetch);

// Checks that installer carries a valid prehashed minisign signature
// (signature_b64: base64 of a signature file) made with the key whose public
// half pubkey_b64 holds (base64 of a public-key file). Legacy signatures are
// refused. Fails with a text naming the fault.
std::expected<void, std::string> verify_installer(std::span<const std::byte> installer,
                                                  std::string_view signature_b64,
                                                  std::string_view pubkey_b64);

// What the installer download reports, in this order.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// The largest installer the launcher accepts.
inline constexpr std::uint64_t k_max_installer_bytes = 256ull << 20;

// GET of an https URL (redirects included) into memory within timeout,
// refusing bodies larger than max_bytes. Runs on the calling thread.
std::expected<std::string, std::string> https_download(const std::string& url,
                                                       std::chrono::milliseconds timeout,
                                                       std::uint64_t max_bytes,
                                                       const DownloadEvents& events);

// EndpointFetch over the shared HTTP client: https only, bodies up to 1 MiB.
EndpointFetch https_endpoint_fetch(std::chrono::milliseconds timeout);

// The arguments that run the installer without questions and have it start
// the new launcher when it is done.
std::vector<std::string> passive_installer_args();

// Writes the verified installer to a fresh temporary folder under the name
// that the URL's last path segment gives (made safe) and starts it with the
// passive arguments, without waiting. Returns the file started.
std::expected<std::string, std::string> start_installer(std::span<const std::byte> installer,
                                                        std::string_view url);

// Told just before and just after the installer is started (with whether
// it started): the launcher that the installer starts must find this one
// ending. Either may be empty.
struct InstallerStart {
    std::function<void()> before;
    std::function<void(bool started)> after;
};

// The whole install of update: https_download of its installer within
// timeout (reported through events), verify_installer against pubkey_b64,
// start_installer. Fails with the text of the step that failed. Runs on the
// calling thread.
std::expected<void, std::string> install_update(const UpdateDescriptor& update,
                                                std::string_view pubkey_b64,
                                                std::chrono::milliseconds timeout,
                                                const DownloadEvents& events,
                                                const InstallerStart& start = {});

}  // namespace tirnel::shell
