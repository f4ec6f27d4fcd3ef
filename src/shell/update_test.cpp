/*
 * Exercises the self-update rules without a network, from version order through descriptor reading
 * to the walk over the endpoints. The descriptor helper builds the JSON that both the reading
 * tests and the endpoint test use. In the endpoint test a table of answers stands behind
 * EndpointFetch and each requested URL is recorded, so the order of requests is checked as well as
 * the result. The last test differs from the rest: it reads a configuration file from the build
 * folder and compares its key with the one compiled in.
 */
#include "shell/update.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app_config_gen.hpp"
#include "minisign/verify_launcher.hpp"
#include "platform/platform.hpp"
#include "shell/semver.hpp"

namespace tirnel::shell {
namespace {

TEST(SemVer, ParseAndPrecedence) {
    // Besides missing or extra parts, these cover leading zeros, empty pre-release identifiers and
    // a number too large for 64 bits. The leading "v" is refused here because removing it is the
    // task of parse_descriptor.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
                            "v1.2.3", "1.2.x", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
    // Each is below the next.
    const char* order[] = {"0.2.12",        "0.2.13-alpha",   "0.2.13-alpha.1", "0.2.13-alpha.beta",
                           "0.2.13-beta.2", "0.2.13-beta.11", "0.2.13-rc.1",    "0.2.13",
                           "0.2.14",        "0.10.0",         "1.0.0"};
    // Comparing neighbours is enough for a chain: eleven versions give ten comparisons. The order
    // shows that numbers compare as numbers (beta.2 below beta.11, 0.2.14 below 0.10.0) and that a
    // pre-release stands below its release.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_TRUE(compare(*parse_semver(order[i]), *parse_semver(order[i + 1])) < 0) << order[i];
    }
    // Build metadata after "+" takes no part in precedence, so two builds of one version are no
    // update for each other.
    EXPECT_TRUE(compare(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

// Inserts its arguments without JSON escaping, so they must hold no quotes or backslashes. The
// only platform entry is linux-x86_64, which the tests must pass as target.
std::string descriptor(const std::string& version,
                       const std::string& url = "https://dl.test/setup.exe",
                       const std::string& date = "2026-12-01T10:00:00.5+01:00") {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":")" + date +
           R"(","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":"c2ln"}}})";
}

TEST(Descriptor, Reads) {
    const auto d = parse_descriptor(descriptor("v0.3.0"), "linux-x86_64");
    ASSERT_TRUE(d) << d.error();
    // The "v" of the input is gone, so later code can hand the version straight to parse_semver.
    EXPECT_EQ(d->version, "0.3.0");
    EXPECT_EQ(d->url, "https://dl.test/setup.exe");
    EXPECT_EQ(d->signature, "c2ln");
    EXPECT_EQ(d->pub_date, "2026-12-01T10:00:00.5+01:00");
}

TEST(Descriptor, Refusals) {
    // Each body but the first is JSON with one fault. The bodies written out in full also lack
    // notes and pub_date, yet the expected fault is the platform, so a descriptor may leave both
    // out.
    const struct {
        std::string body;
        const char* text;
    } cases[] = {
        {"<html>", "invalid release descriptor"},
        {descriptor("0.3"), "is not a semantic version"},
        {descriptor("0.3.0", "http://dl.test/setup.exe"), "does not use https"},
        {descriptor("0.3.0", "https://dl.test/s", "yesterday"), "is not an RFC 3339 date"},
        {descriptor("0.3.0", "https://dl.test/s", "2026-13-01T10:00:00Z"),
         "is not an RFC 3339 date"},
        {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/","signature":"s"}}})",
         "has no entry for linux-x86_64"},
        {R"({"version":"0.3.0"})", "missing field `platforms`"},
    };
    for (const auto& c : cases) {
        const auto d = parse_descriptor(c.body, "linux-x86_64");
        ASSERT_FALSE(d) << c.body;
        // Looks for a part of the message, so the text around it can change without breaking the
        // test.
        EXPECT_NE(d.error().find(c.text), std::string::npos) << d.error();
    }
}

TEST(Rfc3339, DatesOfTheCalendarOnly) {
    // Covers the edges of what is accepted: second 60 for a leap second, lower-case "t" and "z", a
    // space as separator and an offset of 23:59. The year 2000 is a leap year because 400 divides
    // it, while 1900 below is not.
    for (const char* good : {"2024-02-29T23:59:60Z", "2000-02-29t00:00:00.123456z",
                             "2026-04-30 10:00:00-23:59", "2026-12-31T10:00:00+01:00"}) {
        EXPECT_TRUE(is_rfc3339(good)) << good;
    }
    // The day must exist in its month; February 29 only in leap years.
    for (const char* bad : {"2026-02-29T10:00:00Z", "1900-02-29T10:00:00Z", "2024-02-30T10:00:00Z",
                            "2026-04-31T10:00:00Z", "2026-11-31T10:00:00Z", "2026-01-32T10:00:00Z",
                            "2026-01-01T24:00:00Z", "2026-01-01T10:00:00+24:00"}) {
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
    }
}

TEST(UpdateCheck, EndpointRules) {
    // The plain http endpoint comes first but stands in no asked list, so it must be passed over
    // without a request.
    const std::vector<std::string> endpoints = {"http://plain.test/l.json", "https://a.test/l.json",
                                                "https://b.test/l.json"};
    const struct {
        const char* name;
        std::map<std::string, std::expected<EndpointAnswer, std::string>> answers;
        std::optional<std::string> version;  // "" for no update, nullopt for a failed check
        std::vector<std::string> asked;
    } cases[] = {
        {"204 ends the check",
         {{"https://a.test/l.json", EndpointAnswer{204, ""}},
          {"https://b.test/l.json", EndpointAnswer{200, descriptor("1.0.0")}}},
         "",
         {"https://a.test/l.json"}},
        {"error and 500 move on",
         {{"https://a.test/l.json", std::unexpected("connect failed")},
          {"https://b.test/l.json", EndpointAnswer{200, descriptor("1.0.0")}}},
         "1.0.0",
         {"https://a.test/l.json", "https://b.test/l.json"}},
        {"a redirect status is no descriptor",
         {{"https://a.test/l.json", EndpointAnswer{304, ""}},
          {"https://b.test/l.json", EndpointAnswer{204, ""}}},
         "",
         {"https://a.test/l.json", "https://b.test/l.json"}},
        {"older version is no update",
         {{"https://a.test/l.json", EndpointAnswer{200, descriptor("0.2.9")}}},
         "",
         {"https://a.test/l.json"}},
        {"nothing valid fails",
         {{"https://a.test/l.json", EndpointAnswer{200, "{}"}},
          {"https://b.test/l.json", std::unexpected("status 500")}},
         std::nullopt,
         {"https://a.test/l.json", "https://b.test/l.json"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        const EndpointFetch fetch =
            [&](const std::string& url) -> std::expected<EndpointAnswer, std::string> {
            asked.push_back(url);
            const auto it = c.answers.find(url);
            // A URL outside the table answers with an error, so a request that should not happen
            // shows up in asked instead of stopping the test.
            return it == c.answers.end() ? std::unexpected("status 404") : it->second;
        };
        // Against 0.2.13, version 1.0.0 is an update and 0.2.9 is not. The older one still decides
        // the check, so the second endpoint is not asked in that case.
        const auto found = check_for_update(endpoints, "0.2.13", "linux-x86_64", fetch);
        // Compares order and number of requests, which shows where the check stopped; the result
        // alone could not.
        EXPECT_EQ(asked, c.asked) << c.name;
        if (!c.version) {
            ASSERT_FALSE(found) << c.name;
            // The first answer fails as a descriptor and the second with status 500; the error
            // must name the later fault.
            EXPECT_NE(found.error().find("status 500"), std::string::npos) << found.error();
        } else {
            ASSERT_TRUE(found) << c.name << ": " << found.error();
            // A check that succeeds without an update holds an empty optional, which is turned
            // into "" to match the table.
            EXPECT_EQ(*found ? (*found)->version : "", *c.version) << c.name;
        }
    }
}

}  // namespace
}  // namespace tirnel::shell

namespace tirnel::shell {
namespace {

// The key reaches the program in two ways, through the generated JSON and through a compiled
// constant. If they differed, the release tool would work with another key than the launcher.
TEST(UpdateKey, TheReleaseToolReadsTheKeyCompiledIn) {
    const auto config =
        platform::read_file(std::string(TIRNEL_BINARY_DIR) + "/generated/tirnel.conf.json");
    ASSERT_TRUE(config);
    const auto from_file = minisign::updater_public_key_text(*config);
    ASSERT_TRUE(from_file) << from_file.error().debug();
    const auto compiled = minisign::decode_base64_text(generated::k_update_pubkey);
    ASSERT_TRUE(compiled);
    EXPECT_EQ(*from_file, *compiled);
    EXPECT_TRUE(minisign::decode_public_key(*compiled));
    // The fixed sizes catch a value that was cut short or replaced during generation. 152 base64
    // characters stand for at most 114 bytes.
    EXPECT_EQ(generated::k_update_pubkey.size(), 152u);
    for (const auto endpoint : generated::k_update_endpoints) {
        EXPECT_EQ(endpoint.size(), 59u) << endpoint;
        EXPECT_TRUE(endpoint.ends_with("/launcher/latest/latest.json")) << endpoint;
    }
}

}  // namespace
}  // namespace tirnel::shell
