// The local manifest reader on any input (local-manifest.json of an install
// folder, which anything on the player's disk may have changed).

#include "patcher/manifest.hpp"
#include "record_check.hpp"

namespace {

using namespace tirnel::patcher;

// serialize_local_manifest writes the pretty form; the compact one is built
// here by the same rules.
std::string write_local(const LocalManifest& local, JsonStyle style) {
    if (style == JsonStyle::Pretty) {
        auto text = serialize_local_manifest(local);
        FUZZ_CHECK(text.has_value(), "a local manifest read from JSON does not write: {}",
                   text.error().display());
        return *text;
    }
    JsonWriter w(style);
    w.begin_object();
    w.key("version");
    w.string(local.version);
    w.key("install_dir");
    w.string(local.install_dir.native());
    w.key("files");
    w.begin_array();
    for (const auto& f : local.files) write_file_entry(w, f);
    w.end_array();
    w.end_object();
    return w.take();
}

// Paths compare by their exact text: path equality would let "a//b" pass for "a/b".
bool same(const LocalManifest& a, const LocalManifest& b) {
    return a.version == b.version && a.install_dir.native() == b.install_dir.native() &&
           a.files == b.files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirnel::fuzz::check_record(
        tirnel::fuzz::as_text(data, size),
        [](std::string_view text) { return parse_local_manifest(text); }, write_local, same);
    return 0;
}
