/*
 * Checks that the TLS options fit the library libcurl was linked with, and which URLs
 * download_sources derives from one URL, in order. Most expected URLs are built from the
 * configured bases, so the rule is tested apart from their text. The last test swaps the bases
 * that download_sources works with and has to put them back.
 */
#include "patcher/http.hpp"

#include <gtest/gtest.h>

#include "builtin_settings.hpp"
#include "patcher/http_roots.hpp"

namespace tirnel::patcher {
namespace {

using Sources = std::vector<std::string>;

// Judged by the TLS library libcurl was linked with, not by the platform.
TEST(TlsOptions, RevocationIsBestEffortOnSchannelAndNeverSwitchedOff) {
    const std::string library = curl_version_info(CURLVERSION_NOW)->ssl_version;
    const bool schannel = library.find("Schannel") != std::string::npos;
    // Masking out one bit keeps the test valid if tls_options later returns further flags.
    EXPECT_EQ(tls_options() & CURLSSLOPT_REVOKE_BEST_EFFORT,
              schannel ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0)
        << library;
    EXPECT_EQ(tls_options() & CURLSSLOPT_NO_REVOKE, 0) << library;
}

// Pins only length and ending, so an edited base fails here without the test repeating its text.
TEST(DownloadSources, BuiltInBasesHaveTheirFixedForm) {
    EXPECT_EQ(settings::k_default_patch_base.size(), 31u);
    EXPECT_EQ(settings::k_website_mirror_base.size(), 31u);
    EXPECT_EQ(settings::k_object_mirror_base.size(), 56u);
    EXPECT_TRUE(settings::k_default_patch_base.ends_with("/v2"));
    EXPECT_TRUE(settings::k_website_mirror_base.ends_with("/downloads/v2"));
    EXPECT_TRUE(settings::k_object_mirror_base.ends_with("/v2"));
}

TEST(DownloadSources, MirrorRule) {
    const std::string p(settings::k_default_patch_base);
    const std::string w(settings::k_website_mirror_base);
    const std::string o(settings::k_object_mirror_base);
    std::string upper = p;
    upper[8] = static_cast<char>(std::toupper(upper[8]));
    struct Case {
        std::string url;
        Sources expected;
    };
    const Case cases[] = {
        {p + "/channels.json", {p + "/channels.json", w + "/channels.json"}},
        {p + "/releases/1.0/manifest.json",
         {p + "/releases/1.0/manifest.json", w + "/releases/1.0/manifest.json",
          o + "/releases/1.0/manifest.json"}},
        {p + "/files/ab/12/ab12",
         {p + "/files/ab/12/ab12", w + "/files/ab/12/ab12", o + "/files/ab/12/ab12"}},
        // The default server comes first whichever base the URL began with.
        {w + "/files/ab/12/ab12",
         {p + "/files/ab/12/ab12", w + "/files/ab/12/ab12", o + "/files/ab/12/ab12"}},
        {w + "/channels.json", {p + "/channels.json", w + "/channels.json"}},
        // A base alone, or followed by something other than "/", is one source.
        {p, {p}},
        {w, {w}},
        {p + "x/channels.json", {p + "x/channels.json"}},
        {p + "/", {p + "/", w + "/"}},
        // Only "/releases/" and "/files/" reach object storage.
        {p + "/releases", {p + "/releases", w + "/releases"}},
        {p + "/filesx/a", {p + "/filesx/a", w + "/filesx/a"}},
        {p + "/Files/a", {p + "/Files/a", w + "/Files/a"}},
        // Case matters; other hosts are taken as they are.
        {upper + "/channels.json", {upper + "/channels.json"}},
        {o + "/files/a", {o + "/files/a"}},
        {"http://127.0.0.1:8080/v2/channels.json", {"http://127.0.0.1:8080/v2/channels.json"}},
    };
    for (const auto& c : cases) {
        // Names the URL in a failure, since the cases share one expectation line.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(download_sources(c.url), c.expected);
    }
}

TEST(DownloadSources, TestBasesReplaceBuiltIns) {
    set_download_bases_for_tests(
        DownloadBases{"http://a:1/v2", "http://b:2/mirror/v2", "http://c:3/v2"});
    EXPECT_EQ(download_sources("http://b:2/mirror/v2/files/x"),
              (Sources{"http://a:1/v2/files/x", "http://b:2/mirror/v2/files/x",
                       "http://c:3/v2/files/x"}));
    // The expectation above does not end the test when it fails, so this reset still runs and
    // later tests see the built-in bases.
    set_download_bases_for_tests(std::nullopt);
    EXPECT_EQ(download_sources("http://a:1/v2/files/x"), Sources{"http://a:1/v2/files/x"});
}

}  // namespace
}  // namespace tirnel::patcher
