#pragma once
// Extra trusted roots for the HTTP client (test builds only) and the TLS
// options of every client, over whatever TLS library libcurl was built with:
// OpenSSL here, Schannel on Windows. One file per library, chosen by CMake.

#include <curl/curl.h>

#include <filesystem>

namespace tirnel::patcher {

struct ExtraRoots;

// Reads the certificates of a PEM file; null when none can be read. The set
// is never freed (requests in flight may still use it).
const ExtraRoots* load_extra_roots(const std::filesystem::path& pem_file);
// Makes one easy handle trust the set as well as the system's roots (Schannel:
// instead of them, as it takes one CA file or the system store).
void apply_extra_roots(CURL* easy, const ExtraRoots* roots);

// The CURLOPT_SSL_OPTIONS of every client (the shared one and the telemetry
// sender's). Schannel: revocation is checked, but a certificate whose
// revocation servers cannot be reached (a firewall, a captive portal, an
// antivirus that scans HTTPS) is let through, as browsers do; one known to
// be revoked is still refused. OpenSSL: none.
long tls_options();

}  // namespace tirnel::patcher
