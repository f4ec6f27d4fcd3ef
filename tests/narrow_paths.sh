#!/usr/bin/env bash
# Finds, in product code, the narrow conversions between text and paths that
# Windows reads in its ANSI code page or that throw on a name that is no valid
# UTF-16: a path made from narrow text, .string() of a path, narrow file
# streams and the narrow environment. Text becomes a path through
# platform::utf8_path and a path becomes text through platform::path_utf8 or
# patcher::path_text. A join `dir / text` is refused by the compiler already
# (src/platform/narrow_path_guard.hpp); this finds the forms it cannot see.
# Sound exceptions are listed in narrow_paths.allow as "file<TAB>line text";
# an entry that no longer matches fails the check too, so the list stays exact.
#   tests/narrow_paths.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
allow=tests/narrow_paths.allow

# Path construction from anything but UTF-8 (u8string_view), wide or literal
# text; declarations (a type first inside the parentheses) are not calls.
pattern='\.(generic_)?string\(\)'
pattern+='|\b(fs|filesystem)::path\s*(\w+\s*)?[({](?!\s*(std::u8string_view|L"|"|\)|\}|const\b|std::filesystem::|fs::|std::(?!move\b)))'
pattern+='|\bstd::(i|o)?fstream\b|\b_?w?fopen\s*\(|\bgetenv\s*\('

# POSIX names are bytes: narrow is their own form there. embed/ is a build tool.
hits=$(grep -rnP --include='*.cpp' --include='*.hpp' "$pattern" src \
         --exclude='*_test.cpp' --exclude-dir=posix --exclude-dir=embed |
       sed -E 's/^([^:]+):[0-9]+:[[:space:]]*/\1\t/' | sort -u || true)
wanted=$(grep -v -e "^#" -e "^$" "$allow" | sort -u || true)

status=0
new=$(comm -23 <(printf '%s\n' "$hits") <(printf '%s\n' "$wanted") | grep -v '^$' || true)
if [ -n "$new" ]; then
  echo "narrow text/path conversions (use platform::utf8_path / platform::path_utf8):"
  printf '%s\n' "$new" | sed 's/\t/: /'
  status=1
fi
stale=$(comm -13 <(printf '%s\n' "$hits") <(printf '%s\n' "$wanted") | grep -v '^$' || true)
if [ -n "$stale" ]; then
  echo "entries of $allow that match nothing any more (remove them):"
  printf '%s\n' "$stale" | sed 's/\t/: /'
  status=1
fi
exit $status
