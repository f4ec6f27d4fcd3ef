#!/usr/bin/env bash
# The player's road, timed: the first install of the 1 GiB benchmark build
# through the launcher's page beside `stavemill sync` of the same release from
# the same nginx (alternately, REPS each), and the time from a click on Cancel
# during the download to the page showing the cancelled sync's state. The
# launcher must take a test CA and automation, so both programs come from the
# dev preset (the same optimisation for both).
set -euo pipefail
log() { printf '[launcher_road] %s\n' "$*" >&2; }
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

log "dev build of tirnel_launcher and stavemill"
(cd "$REPO" && cmake --preset dev >/dev/null && cmake --build --preset dev --target tirnel_launcher stavemill -j "$jobs") \
    >"$WORK/build.log" 2>&1 || { tail -n 20 "$WORK/build.log" >&2; exit 1; }
dev=$REPO/build/dev

log "1 GiB build, packed as 1.0.0"
"$BD" build "$WORK/build" base
"$dev/stavemill" pack "$WORK/build" "$WORK/cloud" 1.0.0 >/dev/null
printf '{"manifest_version":2,"latest":"1.0.0","versions":["1.0.0"]}' >"$WORK/cloud/channels.json"
# The first timed install must not compete with the write-back of the pack.
sync
runs=$((REPS > 5 ? REPS : 5))

load=$(cut -d' ' -f1-3 /proc/loadavg)
run=(python3 "$REPO/bench/parts/launcher_road.py" "$WORK/build" "$WORK/cloud" "$WORK" "$runs")
# Loopback only: what the page may look up never leaves the machine.
[ "$(id -u)" -eq 0 ] && run=(sh "$REPO/tests/window/isolated.sh" "${run[@]}")
TIRNEL_LAUNCHER=$dev/tirnel_launcher TIRNEL_STAVEMILL=$dev/stavemill PYTHONDONTWRITEBYTECODE=1 \
    "${run[@]}" >"$WORK/figures"

values() { sed -n "s/^$1=//p" "$WORK/figures"; }
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "–" hi}'; }
page=$(values page_s | median)
tool=$(values tool_s | median)
ratio=$(awk -v a="$page" -v b="$tool" 'BEGIN {printf "%.2f", a / b}')
cancel=$(values cancel_ms | median)
cancel_max=$(values cancel_ms | sort -g | tail -n 1)
bytes=$(find "$WORK/build" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.2f", s / 1073741824}')

cat <<MD
## Launcher road

The first install of the benchmark build ($bytes GiB) from nginx over HTTPS on loopback, through the launcher's page under Xvfb (WebDriver clicks "Install here"; the time runs to the page showing "Ready to play") and with \`stavemill sync\` (process start to end), alternately, $runs runs each; both from the dev build. Every install is checked file by file against the build.

| figure | median | runs | aim |
|---|---|---|---|
| launcher, through the page | $page s | $(values page_s | spread) s | within 1.1 × stavemill's time |
| stavemill sync | $tool s | $(values tool_s | spread) s | the peer |
| launcher / stavemill | $ratio × | | ≤ 1.10 (progress events to the page cost under 10 %) |
| click on Cancel during the download to the page showing "Resume update to …" | $cancel ms | max $cancel_max ms over $(values cancel_ms | wc -l) | under 300 ms |

Load average when the runs began: $load ($(nproc) cores). The page's time also holds what only the launcher does: storing the folder, two install-state reads and the channel list before and after the sync.
MD
