#!/usr/bin/env bash
# The launcher core: get_graphics_profile through invoke_handler from 8
# threads, and get_install_state of an installed 10,000-file release against
# nginx on loopback.
set -euo pipefail
prog=$BIN/bench/bench_launcher_core
log() { printf '[launcher_core] %s\n' "$*" >&2; }

data=$WORK/data
mkdir -p "$data"
printf '{\n  "install_dir": null,\n  "graphics_profile": "high"\n}' >"$data/launcher.json"

rates=()
for _ in $(seq "$REPS"); do
    line=$("$prog" profile "$data" 10000 8)
    log "profile: $line"
    [ "$(echo "$line" | awk '{print $4}')" = 0 ] || { echo "wrong replies: $line" >&2; exit 1; }
    rates+=("$(echo "$line" | awk '{print $2}')")
done
rate=$(printf '%s\n' "${rates[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')

log "10,000-file release"
src=$WORK/src
mkdir -p "$src"
for d in $(seq 0 99); do
    mkdir -p "$src/d$d"
    for f in $(seq 0 99); do printf 'file %s %s\n' "$d" "$f" >"$src/d$d/f$f.txt"; done
done
printf 'MZ' >"$src/Kestrun.exe"
rm -f "$src/d99/f99.txt"  # 10,000 files with the executable
cloud=$WWW/launcher-core/v2
rm -rf "$WWW/launcher-core"
"$STAVEMILL" pack "$src" "$cloud" 1.0.0 >/dev/null
printf '{"manifest_version":2,"latest":"1.0.0","versions":["1.0.0"],"updated_at":null}' >"$cloud/channels.json"
install=$WORK/install
"$STAVEMILL" sync "$HTTP_BASE/launcher-core/v2" "$install" 1.0.0 >/dev/null 2>&1

line=$("$prog" state "$HTTP_BASE/launcher-core/v2" "$install" "$data" $((REPS * 5)))
log "state: $line"
median=$(echo "$line" | awk '{print $2}')
case "$line" in *'"installed_version":"1.0.0"'*'"latest":"1.0.0"'*) ;; *) echo "unexpected reply: $line" >&2; exit 1 ;; esac
rm -rf "$WWW/launcher-core"

cat <<MD
## Launcher core

| figure | value | aim |
|---|---|---|
| get_graphics_profile through invoke_handler, 10,000 calls from 8 threads (median of $REPS runs; every reply right) | $rate calls/s | the page makes a handful of calls; op_lock and a launcher.json read per call must not be the bottleneck |
| get_install_state of an installed 10,000-file release, HTTP loopback (median of $((REPS * 5))) | $median ms | well under the page's first paint: local manifest, pending.json, channel list, settings |

Each get_graphics_profile takes op_lock and reads launcher.json through the blocking pool, so the calls are serialised by design; the figure is the lock hand-over plus one small file read.
MD
