/*
 * Trusts extra roots under Schannel by keeping only the path of the PEM file, which each handle
 * then gets as its CA file.
 */
#include <string>

#include "patcher/http_roots.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

struct ExtraRoots {
    std::string pem_file;  // UTF-8, as libcurl's Schannel back end reads it
};

const ExtraRoots* load_extra_roots(const std::filesystem::path& pem_file) {
    auto text = platform::read_file(pem_file);
    if (!text || text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) return nullptr;
    // u8string yields char8_t units, so the bytes are copied one by one into a plain string.
    const std::u8string name = pem_file.u8string();
    return new ExtraRoots{std::string(name.begin(), name.end())};
}

void apply_extra_roots(CURL* easy, const ExtraRoots* roots) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, roots->pem_file.c_str());
}

long tls_options() {
    return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

}  // namespace tirnel::patcher
