#!/usr/bin/env bash
# Pack throughput and memory, by hand: generates a 1 GiB synthetic game build
# (seeded, so every run packs the same bytes), then in one run measures
#   - sha256sum of the same files (one read and one hash of every byte: the floor),
#   - stavemill pack into a new release folder,
#   - stavemill pack of the unchanged build as a new version (nothing new to store),
#   - casync make with the same chunk sizes into a new store, and again unchanged.
# Prints a "## Pack" section for bench/REPORT.md (written there with --write-report)
# and deletes every byte it made.
#
# Usage: bench/bench_pack.sh [--write-report]
# Environment: BENCH_DIR (where the data goes; default $TMPDIR or /tmp),
#              STAVEMILL (a built binary; default: build the release preset).
set -euo pipefail
cd "$(dirname "$0")/.."

write_report=no
if [ "${1:-}" = "--write-report" ]; then write_report=yes; fi

if [ -z "${STAVEMILL:-}" ]; then
  jobs=$(nproc)
  if [ "$jobs" -gt 8 ]; then jobs=8; fi
  cmake --preset release >/dev/null
  cmake --build --preset release --target stavemill -j "$jobs" >/dev/null
  STAVEMILL="$PWD/build/release/stavemill"
fi
for tool in casync sha256sum openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench_pack: $tool missing (run scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/tirnel-bench-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT
build="$work/build"
mib=$((1024 * 1024))
total_bytes=$((1024 * mib))

# Seeded pseudo-random bytes: AES-CTR over zeros, a few GB/s.
noise() { # size_in_MiB seed
  head -c "$(($1 * mib))" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$2")" -iv 00000000000000000000000000000000
}

echo "bench_pack: generating 1 GiB in $build" >&2
mkdir -p "$build/Content/Paks" "$build/Content/Streaming" "$build/Engine/Binaries/Win64"
noise 1 1 >"$build/Kestrun.exe"
noise 63 2 >"$build/Engine/Binaries/Win64/Kestrun-Win64-Shipping.exe"
for i in 1 2 3 4 5 6; do noise 128 $((10 + i)) >"$build/Content/Paks/pak$i.pak"; done
# A file whose 16 MiB region comes back three times.
noise 16 30 >"$work/region"
{ noise 8 31; cat "$work/region"; noise 8 32; cat "$work/region" "$work/region"; } \
  >"$build/Content/Paks/repeats.pak"
rm "$work/region"
for i in $(seq 1 128); do noise 1 $((100 + i)) >"$build/Content/Streaming/tile$i.bin"; done
actual=$(find "$build" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
[ "$actual" -eq "$total_bytes" ] || { echo "bench_pack: generated $actual bytes" >&2; exit 1; }
sync

# Runs a command under /usr/bin/time -v; sets seconds and rss_mib.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" ||
    { echo "bench_pack: failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
  end=$(date +%s%N)
  seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) / 1e9 }')
  rss_mib=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt")
  sync  # what one run left to write back does not slow the next
}

load_at_start=$(cut -d' ' -f1 /proc/loadavg)
cpu_model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
rows=()
declare -A speed
row() { # label key
  local mbs
  mbs=$(awk -v b="$total_bytes" -v s="$seconds" 'BEGIN { printf "%.0f", b / 1e6 / s }')
  speed[$2]=$mbs
  rows+=("$1|$seconds|$mbs|$rss_mib")
}

# Warm the page cache first, so that every run reads the same cached bytes.
find "$build" -type f -print0 | xargs -0 cat >/dev/null

echo "bench_pack: sha256sum" >&2
measure sh -c 'cd "$1" && find . -type f -print0 | xargs -0 sha256sum' sh "$build"
row "sha256sum of every file" sha

echo "bench_pack: stavemill pack" >&2
measure "$STAVEMILL" pack "$build" "$work/cloud" 1.0.0
row "stavemill pack, new release" pack
measure "$STAVEMILL" pack "$build" "$work/cloud" 1.0.1
row "stavemill pack, unchanged build as a new version" repack
objects=$(find "$work/cloud/files" -type f | wc -l)
stored=$(du -sb "$work/cloud/files" | cut -f1)

echo "bench_pack: casync make" >&2
measure casync make --chunk-size=256K:1M:4M --store="$work/store.castr" "$work/a.caidx" "$build"
row "casync make --chunk-size=256K:1M:4M, new store" casync
measure casync make --chunk-size=256K:1M:4M --store="$work/store.castr" "$work/b.caidx" "$build"
row "casync make, unchanged, same store" recasync
casync_stored=$(du -sb "$work/store.castr" | cut -f1)

# The same two new-release runs with their output on tmpfs, where a flush to
# disk costs nothing: what is left is the work of each tool itself.
shm=""
if [ -d /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -n1)" -gt $((3 * 1024 * 1024)) ]; then
  shm=$(mktemp -d /dev/shm/tirnel-bench-pack-XXXXXX)
  trap 'rm -rf "$work" "$shm"' EXIT
  echo "bench_pack: the same on tmpfs" >&2
  measure "$STAVEMILL" pack "$build" "$shm/cloud" 1.0.0
  row "stavemill pack, new release, output on tmpfs" pack_shm
  rm -rf "$shm/cloud"
  measure casync make --chunk-size=256K:1M:4M --store="$shm/store.castr" "$shm/a.caidx" "$build"
  row "casync make, new store, output on tmpfs" casync_shm
  rm -rf "$shm"
fi

ratio() { awk -v a="${speed[$1]}" -v b="${speed[$2]}" 'BEGIN { printf "%.1f", a / b }'; }

section=$(
  echo "## Pack"
  echo
  echo "\`bench/bench_pack.sh\` (run by hand) packs a seeded 1 GiB synthetic build (136 files: six"
  echo "128 MiB paks, a 64 MiB pak with a 16 MiB region repeated three times, 128 files of 1 MiB, two"
  echo "executables; incompressible bytes) with the release build of stavemill, and measures in the"
  echo "same run \`casync make\` with the same chunk sizes (its defaults otherwise: zstd, SHA-512/256)"
  echo "and \`sha256sum\` of the same files. Every run reads from the page cache (warmed first); MB/s"
  echo "is 10^6 bytes of the build per second of wall time; peak RSS from \`/usr/bin/time -v\`."
  echo "This run: $(nproc) logical processors ($cpu_model), load average $load_at_start from other work"
  echo "when it started."
  echo
  echo "| run | seconds | MB/s | peak RSS (MiB) |"
  echo "|---|---|---|---|"
  for r in "${rows[@]}"; do
    IFS='|' read -r label s mbs rss <<<"$r"
    echo "| $label | $s | $mbs | $rss |"
  done
  echo
  echo "- pack / casync: $(ratio pack casync)x for a new release, $(ratio repack recasync)x unchanged."
  if [ -n "$shm" ]; then
    echo "- pack / casync with the output on tmpfs: $(ratio pack_shm casync_shm)x."
  fi
  echo "- pack / sha256sum: $(ratio pack sha) (pack hashes every byte twice, whole file and chunk, and"
  echo "  flushes each new object to disk; the unchanged repack also re-hashes each stored object)."
  echo "- stored: $objects objects, $stored bytes (stavemill, uncompressed); casync store $casync_stored bytes."
  echo "- Every new object is flushed to disk before it is renamed into place, one after the other on the"
  echo "  main thread; casync does not flush its chunks. A flush of a fresh 1 MiB file costs a journal"
  echo "  commit on the disk (10 to 20 ms on a busy virtual disk), so the new-release figure on disk moves"
  echo "  with the disk's latency and can be several times lower than on tmpfs; the tmpfs rows show the"
  echo "  work of each tool itself. Memory stays at one 4 MiB read buffer, one 1 MiB hash buffer and the"
  echo "  manifest."
)
echo "$section"

if [ "$write_report" = yes ]; then
  report=bench/REPORT.md
  # Replace an earlier "## Pack" section (up to the next "## " heading), else append.
  awk -v section="$section" '
    /^## / { if (skipping) skipping = 0; if ($0 == "## Pack") { print section; print ""; skipping = 1; done = 1; next } }
    !skipping { print }
    END { if (!done) { print ""; print section } }
  ' "$report" >"$work/report.md"
  mv "$work/report.md" "$report"
  echo "bench_pack: wrote the section into $report" >&2
fi
