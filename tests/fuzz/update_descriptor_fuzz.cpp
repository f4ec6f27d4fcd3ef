// The release descriptor that an update endpoint serves, on any body: what
// is accepted is one well-formed JSON document whose version is semantic
// (one leading "v" dropped), whose date is empty or RFC 3339, and whose entry
// for this platform names an https URL; written back it reads as the same
// descriptor. A refusal says which rule failed. The update check over one
// endpoint serving the body offers an update exactly when the version is
// newer than the running one, and fails with the refusal when there is one.
// The date rule also runs on the input itself, against the grammar of RFC
// 3339 with its calendar. And the input's first lines, as version, date and
// URL of a descriptor, are accepted exactly when those rules say so.

#include <regex>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"
#include "shell/semver.hpp"
#include "shell/update.hpp"

namespace {

using namespace tirnel::shell;
using tirnel::patcher::JsonReader;
using tirnel::patcher::JsonWriter;

constexpr std::string_view k_current = "0.2.13";

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// RFC 3339 section 5.6, with the day limited by its month (section 5.7).
bool expected_rfc3339(std::string_view text) {
    static const std::regex grammar(R"(^([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[Tt ])"
                                    R"(([01][0-9]|2[0-3]):[0-5][0-9]:([0-5][0-9]|60)(\.[0-9]+)?)"
                                    R"(([Zz]|[+-]([01][0-9]|2[0-3]):[0-5][0-9])$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, grammar)) return false;
    const int year = std::stoi(m[1].str()), month = std::stoi(m[2].str()),
              day = std::stoi(m[3].str());
    constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= k_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

std::string write_descriptor(const UpdateDescriptor& d) {
    JsonWriter w;
    w.begin_object();
    w.key("version");
    w.string(d.version);
    w.key("notes");
    w.string(d.notes);
    w.key("pub_date");
    if (d.pub_date.empty()) {
        w.null();
    } else {
        w.string(d.pub_date);
    }
    w.key("platforms");
    w.begin_object();
    w.key(update_target());
    w.begin_object();
    w.key("url");
    w.string(d.url);
    w.key("signature");
    w.string(d.signature);
    w.end_object();
    w.end_object();
    w.end_object();
    return w.take();
}

bool same(const UpdateDescriptor& a, const UpdateDescriptor& b) {
    return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date &&
           a.url == b.url && a.signature == b.signature;
}

// The update check over one endpoint that serves body.
std::expected<std::optional<UpdateDescriptor>, std::string> check_serving(std::string_view body) {
    const std::string endpoint = "https://updates.test/latest.json";
    return check_for_update(std::span(&endpoint, 1), k_current, update_target(),
                            [&](const std::string&) -> std::expected<EndpointAnswer, std::string> {
                                return EndpointAnswer{200, std::string(body)};
                            });
}

void check_descriptor(std::string_view body) {
    const auto d = parse_descriptor(body, update_target());
    const auto checked = check_serving(body);
    if (!d) {
        const std::string& e = d.error();
        FUZZ_CHECK(e.starts_with("invalid release descriptor: ") ||
                       e.starts_with("the release descriptor has no entry for ") ||
                       (e.starts_with("the installer URL ") && e.ends_with(" does not use https")),
                   "a refusal that names no rule: {}", e);
        FUZZ_CHECK(!checked && checked.error().ends_with(e),
                   "the check on a refused descriptor says {}",
                   checked ? "it is valid" : checked.error());
        return;
    }
    JsonReader syntax(body);
    auto well_formed = syntax.skip_value();
    if (well_formed) well_formed = syntax.finish();
    FUZZ_CHECK(well_formed.has_value(), "accepted a malformed document: {}",
               well_formed.error().display());
    FUZZ_CHECK(d->raw_json == body, "the raw descriptor is not the body");
    FUZZ_CHECK(parse_semver(d->version).has_value(), "version {} is not semantic", d->version);
    FUZZ_CHECK(d->pub_date.empty() || is_rfc3339(d->pub_date), "date {}", d->pub_date);
    FUZZ_CHECK(d->url.starts_with("https://"), "installer URL {}", d->url);

    const std::string written = write_descriptor(*d);
    const auto again = parse_descriptor(written, update_target());
    FUZZ_CHECK(again && same(*again, *d), "the written descriptor reads differently:\n{}", written);

    const bool newer = compare(*parse_semver(d->version), *parse_semver(k_current)) > 0;
    FUZZ_CHECK(checked.has_value() && checked->has_value() == newer,
               "the check on version {} says {}", d->version,
               checked ? (checked->has_value() ? "update" : "none") : checked.error());
    if (newer) FUZZ_CHECK(same(**checked, *d), "the check offers another descriptor");
}

// A descriptor of the given version, date (none when empty) and URL.
std::string descriptor_of(std::string_view version, std::string_view date, std::string_view url) {
    UpdateDescriptor d{std::string(version), "notes", std::string(date), std::string(url), "c2ln"};
    return write_descriptor(d);
}

void check_fields(std::string_view input) {
    std::string_view lines[3];
    for (auto& line : lines) {
        const std::size_t nl = input.find('\n');
        if (nl == std::string_view::npos) return;
        line = input.substr(0, nl);
        input.remove_prefix(nl + 1);
    }
    const auto [version, date, url] = lines;
    if (!tirnel::patcher::is_valid_utf8(version) || !tirnel::patcher::is_valid_utf8(date) ||
        !tirnel::patcher::is_valid_utf8(url) || version.size() > 200 || date.size() > 200) {
        return;
    }
    const std::string_view bare = version.starts_with('v') ? version.substr(1) : version;
    const bool valid = parse_semver(bare) && (date.empty() || expected_rfc3339(date)) &&
                       url.starts_with("https://");
    const auto d = parse_descriptor(descriptor_of(version, date, url), update_target());
    FUZZ_CHECK(d.has_value() == valid, "version {}, date {}, URL {}: {}", version, date, url,
               d ? "accepted" : d.error());
    if (d)
        FUZZ_CHECK(d->version == bare && d->pub_date == date && d->url == url, "read as {}",
                   d->version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tirnel::fuzz::as_text(data, size);
    check_descriptor(input);
    check_fields(input);
    if (input.size() <= 200) {
        FUZZ_CHECK(is_rfc3339(input) == expected_rfc3339(input), "is_rfc3339 says {} for {}",
                   is_rfc3339(input), input);
    }
    return 0;
}
