#pragma once
// How NTFS compares names: each UTF-16 code unit through the volume's
// upper-case table, which follows Unicode's simple upper-case mappings.
// Portable, so that a build made anywhere refuses what Windows cannot hold.
// The table here is made from a recent Unicode (scripts/ntfs-upcase-table);
// a volume formatted by an older Windows may map fewer units, and then keeps
// apart a few names that this rule takes for one.

#include <string>
#include <string_view>

namespace tirnel::platform {

// The upper-case form of one code unit; a unit without a mapping (surrogates
// among them) is its own.
char16_t ntfs_upcase(char16_t unit);

// The form in which NTFS compares a name or a path: two texts are one name
// there exactly when their keys are equal (Ä/ä and σ/ς/Σ meet; ß and ss,
// precomposed and combining forms stay apart; characters outside the BMP are
// compared unmapped, as NTFS compares their surrogates). The text is UTF-8,
// an invalid byte counting as U+FFFD; the key is UTF-8 too, "/" kept.
std::string ntfs_name_key(std::string_view utf8);

}  // namespace tirnel::platform
