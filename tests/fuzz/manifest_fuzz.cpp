// The release manifest reader on any input (what the network, pending.json
// and the release tool's standard input can hand it).

#include "patcher/manifest.hpp"
#include "record_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tirnel::patcher;
    tirnel::fuzz::check_record(
        tirnel::fuzz::as_text(data, size),
        [](std::string_view text) { return parse_manifest(text); },
        [](const Manifest& m, JsonStyle style) { return write_manifest(m, style); },
        [](const Manifest& a, const Manifest& b) { return a == b; });
    return 0;
}
