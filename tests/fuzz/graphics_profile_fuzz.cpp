// The preset reader on any JSON text (a command argument, launcher.json's
// value): what it accepts is one well-formed document, written back it reads
// as the same preset, and a string is taken exactly when it spells one of
// the five names; an unknown name's error names it and lists all five.

#include <string>
#include <string_view>

#include "graphics/graphics_profile.hpp"
#include "record_check.hpp"

namespace {

using namespace tirnel::graphics;
using tirnel::patcher::JsonKind;
using tirnel::patcher::JsonReader;

constexpr std::string_view k_names_listed =
    "expected one of `steam-deck`, `low`, `medium`, `high`, `ultra-high`";

void check_string_form(std::string_view input) {
    JsonReader reader(input);
    const auto kind = reader.peek_kind();
    if (!kind || *kind != JsonKind::String) return;
    const auto text = reader.read_string();
    if (!text || !reader.finish()) return;
    const auto profile = parse_optional_graphics_profile(input);
    const auto named = profile_from_name(*text);
    FUZZ_CHECK(profile.has_value() == named.has_value(), "the name {} gives {}", *text,
               profile ? "a preset" : profile.error().display());
    if (named) {
        FUZZ_CHECK(*profile == named && profile_name(*named) == *text, "{} read as another preset",
                   *text);
    } else {
        const std::string& message = profile.error().message;
        FUZZ_CHECK(message == "unknown variant `" + *text + "`, " + std::string(k_names_listed),
                   "an unknown name gives {}", message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tirnel::fuzz::as_text(data, size);
    tirnel::fuzz::check_record(
        input, parse_optional_graphics_profile,
        [](std::optional<GraphicsProfile> p, tirnel::patcher::JsonStyle) {
            return optional_graphics_profile_json(p);
        },
        [](auto a, auto b) { return a == b; });
    check_string_form(input);
    return 0;
}
