// The page's asset lookup on any request path, over a small table made the
// way the build makes it. The key a path turns into is what the rules
// restated here give (cut at "?" or "#", one trailing "/" dropped,
// percent-decoded, parts between "/" and "\" joined with single slashes);
// whatever the path, the lookup answers with a file of the table, whole, and
// the first of the key, KEY.html, KEY/index.html and /index.html that the
// table holds. A path whose every byte is percent-encoded names the key of
// its plain bytes.

#include <brotli/encode.h>
#include <fmt/format.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/assets.hpp"

namespace {

using namespace tirnel::shell;

const std::map<std::string, std::string> k_files = {
    {"/index.html", "<html>start</html>"},
    {"/assets/index-abcd1234.js", "console.log(1)"},
    {"/brand/logo.png", "PNG"},
    {"/docs.html", "docs page"},
    {"/guide/index.html", "guide page"},
    {"/a b.txt", "spaced"},
    {"/%41.txt", "not decoded twice"},
};

struct Table {
    std::vector<AssetRow> rows;
    std::string blob;

    Table() {
        for (const auto& [key, plain] : k_files) {
            std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
            std::size_t size = out.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                  reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            rows.push_back({key, blob.size(), size, plain.size()});
            blob.append(out, 0, size);
        }
    }
    AssetSet set() const {
        return AssetSet(rows, reinterpret_cast<const std::byte*>(blob.data()), "");
    }
};

int hex(char c) {
    const std::string_view digits = "0123456789abcdef";
    const auto at = digits.find(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The key of an already decoded path: its parts, each after one "/".
std::string key_of_decoded(std::string_view path) {
    std::string key;
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!part.empty()) key += "/" + part;
            part.clear();
        } else {
            part += path[i];
        }
    }
    return key.empty() ? "/index.html" : key;
}

std::string expected_key(std::string_view request) {
    std::string_view path = request.substr(0, request.find_first_of("?#"));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && path.size() - i >= 3 && hex(path[i + 1]) >= 0 &&
            hex(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    return key_of_decoded(decoded);
}

void check_resolve(const AssetSet& set, std::string_view request) {
    const std::string key = asset_key(request);
    FUZZ_CHECK(key == expected_key(request), "{} gives the key {}, not {}", request, key,
               expected_key(request));
    const auto asset = set.resolve(request);
    FUZZ_CHECK(asset.has_value(), "no answer for {}", request);
    const auto file = k_files.find(asset->key);
    FUZZ_CHECK(file != k_files.end() && asset->bytes == file->second,
               "{} is answered with {}, not a file of the table", request, asset->key);
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (k_files.contains(candidate)) {
            FUZZ_CHECK(asset->key == candidate, "{} is answered with {}, not {}", request,
                       asset->key, candidate);
            return;
        }
    }
    FUZZ_CHECK(asset->key == "/index.html", "{} falls back to {}", request, asset->key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Table table;
    const AssetSet set = table.set();
    const std::string_view input = tirnel::fuzz::as_text(data, size);
    check_resolve(set, input);

    std::string encoded = "/";
    for (const char c : input) encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    FUZZ_CHECK(asset_key(encoded) == key_of_decoded(input), "the encoded {} gives the key {}",
               input, asset_key(encoded));
    check_resolve(set, encoded);
    return 0;
}
