#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirnel::shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    std::string build;             // ignored in comparisons

    std::string text() const;
};

// "1.2.3", "1.2.3-rc.1+abc"; none for anything else (leading zeros, empty
// identifiers, missing parts). A leading "v" is not part of the grammar.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers, then a pre-release below its release, then the
// identifiers one by one (numeric below alphanumeric).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tirnel::shell
