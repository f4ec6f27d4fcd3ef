#pragma once
// Extra trusted roots for the HTTP client (test builds only), over whatever
// TLS library libcurl was built with: OpenSSL here, Schannel on Windows. One
// file per library, chosen by CMake.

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

}  // namespace tirnel::patcher
