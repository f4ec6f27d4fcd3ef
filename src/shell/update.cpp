/*
 * Finds out whether a newer launcher is on offer and checks an installer's signature against the
 * configured key. check_for_update asks the endpoints in order, parse_descriptor turns an answer
 * into an UpdateDescriptor for one platform, and comparing versions decides whether it counts. The
 * descriptor's url and signature serve the later download, whose bytes have to pass
 * verify_installer before they are started. Failures come back as text, and nothing is kept
 * between calls.
 */
#include "shell/update.hpp"

#include <cctype>

#include "minisign/minisign.hpp"
#include "minisign/verify_launcher.hpp"
#include "patcher/json_reader.hpp"
#include "shell/semver.hpp"

namespace tirnel::shell {

using patcher::JsonReader;
using patcher::JsonResult;
using patcher::RecordField;

// Has to match a key under "platforms" in the release descriptor letter for letter.
std::string_view update_target() {
#ifdef _WIN32
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

namespace {

// month must be 1 to 12, since it indexes the table; is_rfc3339 tests that earlier in the same
// condition. By the leap rule 2024 and 2000 have 29 days in February, 1900 has 28.
int days_in_month(int year, int month) {
    constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return k_days[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// Works by fixed positions: the date in 0 to 9, a separator at 10, the time in 11 to 18, then an
// optional fraction and the zone, with nothing after it.
bool is_rfc3339(std::string_view t) {
    // 2024-05-01T12:30:00Z, 2024-05-01T12:30:00.123+02:00 ("t", "z", " " too)
    const auto digits = [&](std::size_t at, std::size_t n) {
        // Running past the end counts as no digit, which also stops the fraction loop below.
        if (at + n > t.size()) return false;
        for (std::size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        }
        return true;
    };
    // Use it only where digits has said yes: std::stoi throws when it finds no number.
    const auto num = [&](std::size_t at, std::size_t n) {
        return std::stoi(std::string(t.substr(at, n)));
    };
    // The shortest form has 20 characters, 19 up to the seconds and a Z. Testing the size here
    // makes the fixed indexes up to 19 valid.
    if (!digits(0, 4) || t.size() < 20 || t[4] != '-' || !digits(5, 2) || t[7] != '-' ||
        !digits(8, 2)) {
        return false;
    }
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return false;
    if (!digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' || !digits(17, 2))
        return false;
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    // A second of 60 passes, because RFC 3339 allows for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || num(11, 2) > 23 ||
        num(14, 2) > 59 || num(17, 2) > 60) {
        return false;
    }
    // Just past the seconds. With a fraction of .123, n becomes 3 and i moves from 19 to 23, where
    // the zone must start; a dot without digits is refused.
    std::size_t i = 19;
    if (t[i] == '.') {
        std::size_t n = 0;
        while (digits(i + 1 + n, 1)) ++n;
        if (n == 0) return false;
        i += 1 + n;
    }
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) return i + 1 == t.size();
    // An offset such as +02:00 is exactly six characters. The length is compared first, so the
    // indexes after it stay inside the text.
    return i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && digits(i + 1, 2) &&
           t[i + 3] == ':' && digits(i + 4, 2) && num(i + 1, 2) <= 23 && num(i + 4, 2) <= 59;
}

std::expected<UpdateDescriptor, std::string> parse_descriptor(std::string_view body,
                                                              std::string_view target) {
    UpdateDescriptor d;
    d.raw_json = std::string(body);
    bool found = false;
    const auto read_platform = [&](JsonReader& r) -> JsonResult<void> {
        const RecordField fields[] = {
            {"url", false,
             [&](JsonReader& rr) -> JsonResult<void> {
                 d.url = TRY(rr.read_string());
                 return {};
             }},
            {"signature", false,
             [&](JsonReader& rr) -> JsonResult<void> {
                 d.signature = TRY(rr.read_string());
                 return {};
             }},
        };
        return patcher::read_record(r, "struct Platform", fields);
    };
    JsonReader reader(body);
    const RecordField fields[] = {
        {"version", false,
         [&](JsonReader& r) -> JsonResult<void> {
             d.version = TRY(r.read_string());
             return {};
         }},
        {"notes", true,
         [&](JsonReader& r) -> JsonResult<void> {
             if (!TRY(r.consume_null())) d.notes = TRY(r.read_string());
             return {};
         }},
        {"pub_date", true,
         [&](JsonReader& r) -> JsonResult<void> {
             if (!TRY(r.consume_null())) d.pub_date = TRY(r.read_string());
             return {};
         }},
        {"platforms", false,
         [&](JsonReader& r) -> JsonResult<void> {
             TRY(r.begin_object());
             while (const auto key = TRY(r.next_key())) {
                 // Only the first entry for target is read. Other platforms, and a repeat of the
                 // same key, are skipped as whole values, so their contents are not checked for a
                 // url or signature.
                 if (*key == target && !found) {
                     TRY(read_platform(r));
                     found = true;
                 } else {
                     TRY(r.skip_value());
                 }
             }
             return {};
         }},
    };
    auto read = patcher::read_record(reader, "struct RemoteRelease", fields);
    if (read) read = reader.finish();
    if (!read) return std::unexpected("invalid release descriptor: " + read.error().display());

    // One "v" is dropped before the check, so "v1.2.3" is kept as "1.2.3" while "vv1.2.3" is
    // refused.
    if (d.version.starts_with('v')) d.version.erase(0, 1);
    if (!parse_semver(d.version)) {
        return std::unexpected("invalid release descriptor: version " + d.version +
                               " is not a semantic version");
    }
    if (!d.pub_date.empty() && !is_rfc3339(d.pub_date)) {
        return std::unexpected("invalid release descriptor: pub_date " + d.pub_date +
                               " is not an RFC 3339 date");
    }
    // Comes before the https test, which would otherwise complain about a URL that was not read at
    // all.
    if (!found) {
        return std::unexpected("the release descriptor has no entry for " + std::string(target));
    }
    if (!d.url.starts_with("https://")) {
        return std::unexpected("the installer URL " + d.url + " does not use https");
    }
    return d;
}

std::expected<std::optional<UpdateDescriptor>, std::string> check_for_update(
    std::span<const std::string> endpoints, std::string_view current_version,
    std::string_view target, const EndpointFetch& fetch) {
    const auto current = parse_semver(current_version);
    // Stays when the list is empty; otherwise the final message carries the fault of the last
    // endpoint tried.
    std::string last_fault = "no update endpoint is configured";
    for (const auto& endpoint : endpoints) {
        if (!endpoint.starts_with("https://")) {
            last_fault = "update endpoint " + endpoint + " does not use https";
            continue;
        }
        auto answer = fetch(endpoint);
        if (!answer) {
            last_fault = std::move(answer).error();
            continue;
        }
        // A definite "no update", which ends the search without asking later endpoints. It must
        // come before the range test below, which 204 would pass.
        if (answer->status == 204) return std::nullopt;
        if (answer->status < 200 || answer->status > 299) {
            last_fault = endpoint + " answered with status " + std::to_string(answer->status);
            continue;
        }
        auto descriptor = parse_descriptor(answer->body, target);
        if (!descriptor) {
            last_fault = std::move(descriptor).error();
            continue;
        }
        // Holds a value, because parse_descriptor has already accepted this version.
        const auto offered = parse_semver(descriptor->version);
        // The first valid descriptor decides, even if a later endpoint has something newer. The
        // version must be strictly higher: with 1.2.3 installed, 1.2.4 is an update, while 1.2.3
        // and 1.2.3-rc.1 are not. A current version that does not parse gives no update.
        if (current && compare(*offered, *current) > 0) return std::move(*descriptor);
        return std::nullopt;
    }
    return std::unexpected(
        "Could not fetch a valid release descriptor from the update endpoints: " + last_fault);
}

std::expected<void, std::string> verify_installer(std::span<const std::byte> installer,
                                                  std::string_view signature_b64,
                                                  std::string_view pubkey_b64) {
    using namespace minisign;
    // Key and signature are each wrapped twice: base64 around a minisign text, which is then
    // decoded itself. The messages keep the two apart, since the key comes from the launcher's
    // configuration and the signature from the descriptor.
    const auto key_text = decode_base64_text(pubkey_b64);
    if (!key_text) return std::unexpected("invalid update key: " + key_text.error().debug());
    const auto key = decode_public_key(*key_text);
    if (!key)
        return std::unexpected("invalid update key: " +
                               std::string(minisign_error_name(key.error())));
    const auto sig_text = decode_base64_text(signature_b64);
    if (!sig_text)
        return std::unexpected("invalid installer signature: " + sig_text.error().debug());
    const auto signature = decode_signature(*sig_text);
    if (!signature) {
        return std::unexpected("invalid installer signature: " +
                               std::string(minisign_error_name(signature.error())));
    }
    const auto verified = verify(*key, installer, *signature, false);
    if (!verified) {
        return std::unexpected("the installer's signature does not verify: " +
                               std::string(minisign_error_name(verified.error())));
    }
    return {};
}

}  // namespace tirnel::shell
