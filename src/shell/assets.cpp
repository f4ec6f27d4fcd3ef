/*
 * Answers page requests from the compressed asset table. asset_key() normalises a request path to
 * a key, resolve() tries that key and its fall-backs through get(), and get() finds the row by
 * binary search and decompresses it into a fresh Asset. Content types come from the key's
 * extension. The table is only read, and nothing is cached between calls.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace tirnel::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" -> "A"; a "%" that does not start two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: for "%41", i + 2 is 2 and the size is 3. A decoded
        // byte is not scanned again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

struct TypeRow {
    std::string_view extension;
    std::string_view type;
};

constexpr TypeRow k_types[] = {
    {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
    {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
    {".map", "application/json"}, {".svg", "image/svg+xml"},     {".png", "image/png"},
    {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
    {".webp", "image/webp"},      {".ico", "image/x-icon"},      {".woff", "font/woff"},
    {".woff2", "font/woff2"},     {".ttf", "font/ttf"},          {".otf", "font/otf"},
    {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".webm", "video/webm"},
    {".mp4", "video/mp4"},
};

}  // namespace

std::string_view content_type_for(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/v.1/README" has no extension and
    // gets the default type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(key.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& row : k_types) {
            if (row.extension == ext) return row.type;
        }
    }
    return "application/octet-stream";
}

std::string asset_key(std::string_view request_path) {
    // The cut comes before decoding, so an encoded "%3F" or "%23" stays part of the name, whereas
    // an encoded "%2F" becomes a separator below.
    const auto cut = request_path.find_first_of("?#");
    std::string_view path = request_path.substr(0, cut);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    std::string key;
    std::size_t start = 0;
    // Rebuilds the key from the non-empty segments, so runs of slashes collapse: "brand//logo.png"
    // becomes "/brand/logo.png". At the end of the text, end equals the size and start moves past
    // it, which stops the loop. A ".." segment is kept as an ordinary name.
    while (start <= decoded.size()) {
        const auto end = std::min(decoded.find_first_of("/\\", start), decoded.size());
        if (end > start) {
            key += '/';
            key.append(decoded, start, end - start);
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/index.html") : key;
}

std::optional<Asset> AssetSet::get(std::string_view key) const {
    const auto it =
        std::lower_bound(m_rows.begin(), m_rows.end(), key,
                         [](const AssetRow& row, std::string_view k) { return row.key < k; });
    if (it == m_rows.end() || it->key != key) return std::nullopt;
    Asset asset{std::string(key), std::string(it->plain_size, '\0'), content_type_for(key)};
    std::size_t size = asset.bytes.size();
    const auto* in = reinterpret_cast<const uint8_t*>(m_blob + it->offset);
    // size goes in as the room in the buffer and comes out as the bytes written. Longer output
    // fails for lack of room, shorter output fails the size comparison.
    if (BrotliDecoderDecompress(it->size, in, &size,
                                reinterpret_cast<uint8_t*>(asset.bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != it->plain_size) {
        return std::nullopt;
    }
    return asset;
}

std::optional<Asset> AssetSet::resolve(std::string_view request_path) const {
    const std::string key = asset_key(request_path);
    // For "/guide" the candidates are "/guide", "/guide.html" and "/guide/index.html". The first
    // that get() returns wins, so a row that does not decompress is passed over like a missing
    // one.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (auto asset = get(candidate)) return asset;
    }
    return get("/index.html");
}

}  // namespace tirnel::shell
