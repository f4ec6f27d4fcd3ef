// The verification cache reader on any input (verified-files.json in the
// state folder, which anything on the player's disk may have changed). The
// cache it decodes, written back compact (the writer of the file) and pretty,
// reads again as the same cache; 128-bit times survive exactly.

#include <string>

#include "patcher/verification.hpp"
#include "record_check.hpp"

namespace {

using namespace tirnel::patcher;

// The pretty form, built here by the writer rules (the file itself is compact).
std::string write_pretty(const VerificationCache& cache) {
    JsonWriter w(JsonStyle::Pretty);
    w.begin_object();
    w.key("schema");
    w.u64(cache.schema);
    w.key("install_dir");
    w.string(cache.install_dir.native());
    w.key("files");
    w.begin_object();
    for (const auto& [path, entry] : cache.files) {
        w.key(path);
        w.begin_object();
        w.key("sha256");
        w.string(entry.sha256);
        w.key("fingerprint");
        w.begin_object();
        w.key("size");
        w.u64(entry.fingerprint.size);
        w.key("modified");
        w.u128(entry.fingerprint.modified);
        w.key("identity");
        w.begin_array();
        w.u64(entry.fingerprint.volume);
        w.u64(entry.fingerprint.file_index);
        w.end_array();
        w.key("changed");
        w.u128(entry.fingerprint.changed);
        w.end_object();
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

std::string write_cache(const VerificationCache& cache, JsonStyle style) {
    if (style == JsonStyle::Pretty) return write_pretty(cache);
    auto text = serialize_verification_cache(cache);
    FUZZ_CHECK(text.has_value(), "a cache read from JSON does not write: {}",
               text.error().display());
    return *text;
}

// Paths compare by their exact text: path equality would let "a//b" pass for "a/b".
bool same(const VerificationCache& a, const VerificationCache& b) {
    return a.schema == b.schema && a.install_dir.native() == b.install_dir.native() &&
           a.files == b.files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirnel::fuzz::check_record(
        tirnel::fuzz::as_text(data, size),
        [](std::string_view text) { return parse_verification_cache(text); }, write_cache, same,
        false);
    return 0;
}
