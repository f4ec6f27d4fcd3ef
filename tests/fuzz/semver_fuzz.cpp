// The version parser and precedence on any text: up to three versions, one
// a line. A version it accepts matches the grammar of semver.org and writes
// back as the same text; one it refuses breaks the grammar or holds a number
// too large for 64 bits. Precedence is a total order that ignores only the
// build part: reversed when its sides swap, equal exactly when the texts
// without build agree, and transitive.

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/semver.hpp"

namespace {

using namespace tirnel::shell;

// The grammar as semver.org writes it, for texts short enough for std::regex.
bool matches_grammar(std::string_view text) {
    static const std::regex grammar(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
                                    R"((?:-((?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))"
                                    R"((?:\.(?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
                                    R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
    return std::regex_match(text.begin(), text.end(), grammar);
}

// Some run of digits between separators longer than a 64-bit number holds.
bool has_huge_number(std::string_view text) {
    std::string digits;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
            continue;
        }
        if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
            return true;
        digits.clear();
    }
    return false;
}

std::string without_build(const SemVer& v) {
    SemVer copy = v;
    copy.build.clear();
    return copy.text();
}

int sign(std::strong_ordering o) {
    return o < 0 ? -1 : o > 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = tirnel::fuzz::as_text(data, size);
    std::vector<SemVer> versions;
    for (int n = 0; n < 3; ++n) {
        const std::size_t nl = input.find('\n');
        const std::string_view text = input.substr(0, nl);
        const auto v = parse_semver(text);
        if (text.size() <= 200) {
            const bool grammar = matches_grammar(text);
            FUZZ_CHECK(v.has_value() == grammar || (grammar && has_huge_number(text)),
                       "parse_semver says {} for {}", v.has_value(), text);
        }
        if (v) {
            FUZZ_CHECK(v->text() == text, "{} writes back as {}", text, v->text());
            versions.push_back(*v);
        }
        if (nl == std::string_view::npos) break;
        input.remove_prefix(nl + 1);
    }

    for (const auto& a : versions) {
        FUZZ_CHECK(compare(a, a) == 0, "{} is not equal to itself", a.text());
        for (const auto& b : versions) {
            const int ab = sign(compare(a, b)), ba = sign(compare(b, a));
            FUZZ_CHECK(ab == -ba, "{} against {} is not the reverse", a.text(), b.text());
            FUZZ_CHECK((ab == 0) == (without_build(a) == without_build(b)),
                       "{} and {} compare as {}", a.text(), b.text(), ab);
            if (a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
                a.pre.empty() != b.pre.empty()) {
                FUZZ_CHECK(ab == (a.pre.empty() ? 1 : -1), "a pre-release of {} is not below it",
                           a.text());
            }
            for (const auto& c : versions) {
                if (ab <= 0 && sign(compare(b, c)) <= 0) {
                    FUZZ_CHECK(compare(a, c) <= 0, "{} <= {} <= {} but not {} <= {}", a.text(),
                               b.text(), c.text(), a.text(), c.text());
                }
            }
        }
    }
    return 0;
}
