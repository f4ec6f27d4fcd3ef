#!/usr/bin/env bash
# The Windows stavemill under wine beside the Linux one, for information:
# hash_file throughput (a verify hashes every installed file with it) and a
# first install from nginx on loopback. Needs wine and the Windows build
# (scripts/test-windows makes it); without them the section says so.
set -euo pipefail
log() { printf '[windows] %s\n' "$*" >&2; }
exe=$REPO/build/windows/stavemill.exe
run=$REPO/scripts/wine-run

if ! command -v wine >/dev/null 2>&1 || [ ! -x "$exe" ]; then
    printf '## Windows build under wine\n\nNot run: %s.\n' \
        "$(command -v wine >/dev/null 2>&1 && echo "no build/windows/stavemill.exe (scripts/test-windows builds it)" || echo "wine is not installed")"
    exit 0
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# seconds of one command, its output dropped
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { log "failed: $*"; return 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
# Installs go to the prefix's drive C:: wine reports the root of its other
# drives as reparse points, which the path join refuses.
prefix=${TIRNEL_WINEPREFIX:-${TIRNEL_WIN_CACHE:-/var/cache/tirnel-win}/wineprefix}
wdir=$prefix/drive_c/tirnel-bench
winpath() { printf 'C:%s' "${1#"$prefix/drive_c"}" | tr '/' '\\'; }

src=$WORK/src
mkdir -p "$src/Content"
head -c $((256 << 20)) /dev/urandom >"$src/Content/big.pak"
for i in $(seq 1 200); do head -c $((64 << 10)) /dev/urandom >"$src/Content/small$i.pak"; done
printf 'MZ' >"$src/Kestrun.exe"
bytes=$(du -sb "$src" | cut -f1)
rm -rf "$WWW/win-bench"
"$STAVEMILL" pack "$src" "$WWW/win-bench/v2" 1.0.0 >/dev/null
url=$HTTP_BASE/win-bench/v2

"$run" --start
startup=()
linux_install=() windows_install=() linux_verify=() windows_verify=()
for r in $(seq "$REPS"); do
    log "run $r of $REPS"
    startup+=("$(timed "$run" "$exe" validate <"$WWW/win-bench/v2/releases/1.0.0/manifest.json")")
    rm -rf "$WORK/linux" "$wdir"
    linux_install+=("$(timed "$STAVEMILL" sync "$url" "$WORK/linux" 1.0.0)")
    windows_install+=("$(timed "$run" "$exe" sync "$url" "$(winpath "$wdir")" 1.0.0)")
    linux_verify+=("$(timed "$STAVEMILL" verify "$url" "$WORK/linux" 1.0.0)")
    windows_verify+=("$(timed "$run" "$exe" verify "$url" "$(winpath "$wdir")" 1.0.0)")
done
cmp -s "$WORK/linux/Content/big.pak" "$wdir/Content/big.pak" || { log "installs differ"; exit 1; }
rm -rf "$WWW/win-bench" "$WORK/linux" "$wdir"
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

m() { printf '%s\n' "$@" | median; }
mbps() { echo "scale=0; $bytes / 1048576 / $1" | bc -l; }
s_start=$(m "${startup[@]}")
s_li=$(m "${linux_install[@]}") s_wi=$(m "${windows_install[@]}")
s_lv=$(m "${linux_verify[@]}") s_wv=$(m "${windows_verify[@]}")
mib=$((bytes >> 20))

cat <<MD
## Windows build under wine

For information: the cross-built stavemill.exe (BCrypt SHA-256, Schannel libcurl, Win32 files) under wine $(wine --version 2>/dev/null | sed 's/^wine-//') beside the Linux build, on the same $mib MiB release (one 256 MiB file and 200 of 64 KiB) over HTTP from nginx on loopback; medians of $REPS runs. wine adds its own start-up and its file calls pass through wineserver, so these are no Windows figures.

| figure | Linux | Windows under wine | aim |
|---|---|---|---|
| verify of the installed release (hash_file of every file) | $(printf '%.2f' "$s_lv") s, $(mbps "$s_lv") MiB/s | $(printf '%.2f' "$s_wv") s, $(mbps "$s_wv") MiB/s | information; hashing should stay disk-bound on Windows |
| first install (sync into an empty folder) | $(printf '%.2f' "$s_li") s | $(printf '%.2f' "$s_wi") s | information |
| wine start-up of stavemill.exe (validate of the release manifest) | | $(printf '%.2f' "$s_start") s | included in every wine figure above |
MD
