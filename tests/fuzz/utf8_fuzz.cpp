// The UTF-8 checks that decoded key and signature texts and the signature
// file pass through, on any bytes: the fault finder agrees with the JSON
// reader's own UTF-8 check, names the longest valid beginning and the exact
// invalid sequence after it (none only for a truncated last character), and
// the white-space trim removes only Unicode white space, all of it.

#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "minisign/utf8.hpp"
#include "patcher/json_reader.hpp"

namespace {

using tirnel::patcher::is_valid_utf8;
using namespace tirnel::minisign;
using tirnel::fuzz::code_points;

// True when bytes (1 to 3 of them) can begin a character: some completion
// to a whole sequence is valid. For the second byte 0x80, 0x90 and 0xA0 meet
// every allowed range; later bytes are always 0x80..0xBF.
bool begins_character(std::string_view bytes) {
    for (std::size_t width = bytes.size() + 1; width <= 4; ++width) {
        for (const char second : {'\x80', '\x90', '\xA0'}) {
            std::string whole(bytes);
            if (whole.size() == 1) whole += second;
            whole.resize(width, '\x80');
            if (is_valid_utf8(whole)) return true;
            if (bytes.size() > 1) break;
        }
    }
    return false;
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void check_fault(std::string_view input) {
    const auto fault = find_utf8_fault(input);
    FUZZ_CHECK(fault.has_value() != is_valid_utf8(input), "the two UTF-8 checks disagree");
    const auto required = require_utf8(std::string(input));
    FUZZ_CHECK(required.has_value() == !fault.has_value(), "require_utf8 disagrees");
    if (!fault) {
        FUZZ_CHECK(*required == input, "require_utf8 changed the text");
        return;
    }
    FUZZ_CHECK(required.error().bytes == input &&
                   required.error().valid_up_to == fault->valid_up_to &&
                   required.error().error_len == fault->error_len,
               "require_utf8's error is not the fault: {}", required.error().debug());
    const std::size_t at = fault->valid_up_to;
    FUZZ_CHECK(at < input.size() && is_valid_utf8(input.substr(0, at)),
               "valid_up_to {} is not a valid beginning", at);
    const std::string_view rest = input.substr(at);
    if (!fault->error_len) {
        FUZZ_CHECK(rest.size() <= 3 && begins_character(rest),
                   "no error length, yet the end is no truncated character");
        return;
    }
    const std::size_t len = *fault->error_len;
    FUZZ_CHECK(len >= 1 && len <= 3 && len <= rest.size(), "error length {}", len);
    // The invalid sequence is the longest part that could still have begun a
    // character (a lone bad byte when nothing could), and the next byte ends
    // that hope.
    if (!begins_character(rest.substr(0, 1))) {
        FUZZ_CHECK(len == 1, "a byte that begins nothing, named as {} bytes", len);
        return;
    }
    FUZZ_CHECK(begins_character(rest.substr(0, len)) && len < rest.size(),
               "{} bytes named invalid do not begin a character", len);
    const std::string_view longer = rest.substr(0, len + 1);
    FUZZ_CHECK(!begins_character(longer) && !is_valid_utf8(longer),
               "the invalid sequence ({} bytes) stops short", len);
}

void check_trim(std::string_view input) {
    if (!is_valid_utf8(input)) return;
    const std::string_view trimmed = trim_unicode_whitespace(input);
    const std::size_t head = static_cast<std::size_t>(trimmed.data() - input.data());
    FUZZ_CHECK(head <= input.size() && head + trimmed.size() <= input.size(),
               "the trimmed text is not inside the input");
    FUZZ_CHECK(is_valid_utf8(trimmed), "trimming cut a character");
    const std::u32string kept = code_points(trimmed);
    const std::u32string cut =
        code_points(input.substr(0, head)) + code_points(input.substr(head + trimmed.size()));
    for (const char32_t c : cut)
        FUZZ_CHECK(is_white(c), "trimmed U+{:04X}", static_cast<unsigned>(c));
    FUZZ_CHECK(kept.empty() || (!is_white(kept.front()) && !is_white(kept.back())),
               "white space left at an end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tirnel::fuzz::as_text(data, size);
    check_fault(input);
    check_trim(input);
    return 0;
}
