#pragma once
// The embedded asset table: every file of the page's build output, brotli
// compressed, keyed by its path below that folder ("/index.html"). Built at
// build time (embed_assets); read-only; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tirnel::shell {

// One file: where its compressed bytes sit in the blob, and its plain size.
struct AssetRow {
    std::string_view key;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t plain_size = 0;
};

// A file as served: plain bytes and a content type.
struct Asset {
    std::string key;
    std::string bytes;
    std::string_view content_type;
};

class AssetSet {
  public:
    // rows sorted by key; blob holds every row's compressed bytes. Neither is
    // copied: both must outlive the set (the generated ones are static).
    AssetSet(std::span<const AssetRow> rows, const std::byte* blob, std::string_view script_hash)
        : m_rows(rows), m_blob(blob), m_script_hash(script_hash) {}

    // The file stored under exactly this key, decompressed; none when there is
    // no such key or its bytes do not decompress to their recorded size.
    std::optional<Asset> get(std::string_view key) const;

    // The file that a request path of the page names: cut at "?" or "#", one
    // trailing "/" dropped, percent-decoded, back-slashes taken as "/", then
    // the key itself, KEY.html, KEY/index.html and finally /index.html.
    // None only when the table has no "/index.html".
    std::optional<Asset> resolve(std::string_view request_path) const;

    // "'sha256-...'" of the script bundle (empty when the page has none).
    std::string_view script_hash() const { return m_script_hash; }
    std::span<const AssetRow> rows() const { return m_rows; }

  private:
    std::span<const AssetRow> m_rows;
    const std::byte* m_blob = nullptr;
    std::string_view m_script_hash;
};

// The key that a request path turns into before the fall-backs ("/a/b").
std::string asset_key(std::string_view request_path);

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// The table built into this program (generated source).
AssetSet embedded_assets();

}  // namespace tirnel::shell
