/*
 * Checks the asset lookup against a small table compressed at run time, then the table embedded in
 * the program. Table plays the build step: it compresses a map of files into one blob with
 * matching rows, and set() hands out a view of them. The path test uses a shared table; the
 * corruption test makes its own because it changes the blob.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tirnel::shell {
namespace {

// A table made the way the build makes it, from a few files.
struct Table {
    std::vector<std::string> keys;
    std::vector<AssetRow> rows;
    std::string blob;

    explicit Table(const std::map<std::string, std::string>& files) {
        // std::map iterates in key order, which gives the sorted rows that the binary search in
        // get() needs.
        for (const auto& [key, plain] : files) {
            std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
            std::size_t size = out.size();
            BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                  reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            keys.push_back(key);
            // The key stays empty for now; blob.size() before the append is this row's offset.
            rows.push_back({{}, blob.size(), size, plain.size()});
            blob.append(out, 0, size);
        }
        // Keys are linked once the vector has stopped growing: a reallocation moves the strings,
        // and views into short ones would dangle.
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].key = keys[i];
    }
    // The set refers to rows and blob, so the Table must outlive it.
    AssetSet set() const {
        return AssetSet(rows, reinterpret_cast<const std::byte*>(blob.data()), "'sha256-x'");
    }
};

const Table& table() {
    static const Table t({{"/index.html", "<html>start</html>"},
                          {"/assets/index-abcd1234.js", "console.log(1)"},
                          {"/brand/logo.png", "PNG"},
                          {"/docs.html", "docs page"},
                          {"/guide/index.html", "guide page"},
                          {"/a b.txt", "spaced"}});
    return t;
}

TEST(AssetLookup, RequestPathsAndFallbacks) {
    const auto set = table().set();
    // "/assets/" becomes "/assets", for which no candidate exists, so it ends at the start page;
    // "/%zz" keeps its percent sign and ends there too.
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/brand/logo.png?v=3", "/brand/logo.png"},
        {"/brand/logo.png#frag", "/brand/logo.png"},
        {"/brand\\logo.png", "/brand/logo.png"},
        {"/brand//logo.png", "/brand/logo.png"},
        {"/a%20b.txt", "/a b.txt"},
        {"/docs", "/docs.html"},
        {"/guide/", "/guide/index.html"},
        {"/guide", "/guide/index.html"},
        {"/assets/", "/index.html"},
        {"/no/such/thing", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto asset = set.resolve(c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
    }
    EXPECT_EQ(set.resolve("/brand/logo.png")->bytes, "PNG");
    EXPECT_EQ(set.resolve("/")->content_type, "text/html");
    EXPECT_EQ(set.resolve("/assets/index-abcd1234.js")->content_type, "text/javascript");
}

TEST(AssetLookup, NoStartPageNoAnswerAndCorruptBytesRefused) {
    Table t(std::map<std::string, std::string>{{"/app.js", "x"}});
    // This table has no "/index.html", so the last fall-back finds nothing either.
    EXPECT_FALSE(t.set().resolve("/missing"));
    // Changes the first compressed byte in place; the next set() refers to the altered blob.
    t.blob[0] ^= 0x5a;
    EXPECT_FALSE(t.set().get("/app.js"));
}

TEST(AssetLookup, ContentTypes) {
    EXPECT_EQ(content_type_for("/a/STYLE.CSS"), "text/css");
    EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/v.1/README"), "application/octet-stream");
}

TEST(EmbeddedAssets, StartPageAndScriptHash) {
    const auto set = embedded_assets();
    const auto index = set.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->bytes.find("<html"), std::string::npos);
    const auto hash = set.script_hash();
    // 53 is 8 for "'sha256-", 44 for the base64 of 32 bytes and 1 for the closing quote; 32 bytes
    // leave one "=" of padding.
    ASSERT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='"));
}

}  // namespace
}  // namespace tirnel::shell
