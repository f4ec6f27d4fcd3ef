#!/usr/bin/env bash
# The launcher's window: time from starting the launcher to its page's
# load-finished event under Xvfb (median of runs), and the resident memory of
# the launcher with its web processes once the page is shown. Each run is a
# fresh process with a fresh home folder, in a network namespace of its own
# (loopback only), so nothing it may look up leaves the machine.
set -uo pipefail
probe=$BIN/bench/launcher_window_probe
[ -x "$probe" ] || { echo "no $probe" >&2; exit 1; }
runs=$((REPS > 5 ? REPS : 5))

# Xvfb picks a free display and writes its number to the pipe.
pipe=$WORK/displayfd
mkfifo "$pipe"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$pipe" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
read -r display <"$pipe" || { echo "Xvfb did not start" >&2; exit 1; }

times=()
mems=()
shares=()
for i in $(seq "$runs"); do
    home=$WORK/home.$i
    mkdir -p "$home"
    start=$(date +%s%N)
    out=$(env -i PATH="$PATH" DISPLAY=":$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" TIRNEL_PATCH_URL=http://127.0.0.1:9/v2 \
        unshare -n sh -c 'ip link set lo up; exec "$0"' "$probe" 2>/dev/null)
    loaded=$(sed -n 's/^loaded_ns=//p' <<<"$out")
    rss=$(sed -n 's/^rss_kib=//p' <<<"$out")
    pss=$(sed -n 's/^pss_kib=//p' <<<"$out")
    if [ -z "$loaded" ] || [ -z "$rss" ] || [ -z "$pss" ]; then
        echo "run $i gave no figures: $out" >&2
        exit 1
    fi
    times+=($(((loaded - start) / 1000000)))
    mems+=($((rss / 1024)))
    shares+=($((pss / 1024)))
    echo "run $i: ${times[-1]} ms, RSS ${mems[-1]} MiB, PSS ${shares[-1]} MiB" >&2
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "–" hi}'; }

cat <<EOF2
## Launcher window

Under Xvfb (1920 × 1080), $runs fresh starts of the launcher with its embedded page, each in a network namespace of its own.

| figure | median | runs | aim |
|---|---|---|---|
| start to the page's load-finished event | $(median "${times[@]}") ms | $(spread "${times[@]}") ms | under 1,500 ms |
| resident memory, launcher and web processes, page shown (sum of RSS) | $(median "${mems[@]}") MiB | $(spread "${mems[@]}") MiB | under 400 MiB |
| the same, shared pages counted once (sum of PSS) | $(median "${shares[@]}") MiB | $(spread "${shares[@]}") MiB | under 300 MiB |

The page is whatever the build embedded (the front end's build output, or the shell's stand-in page when there is none); the time runs from just before the launcher is started to the load-finished event of window "main".
EOF2
