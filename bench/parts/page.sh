#!/usr/bin/env bash
# The launcher page: its script's size beside the peer's, the time from
# navigation to the install bar's status line, and the bar fed 2,000
# "sync-progress" events a second for 10 s, all in Debian's Chromium against
# a scripted launcher (frontend/bench/page.mjs). Needs REPO and REPS.
set -euo pipefail
frontend=$REPO/frontend
dist=$frontend/dist
if [ ! -f "$dist/index.html" ]; then
    echo "page: building frontend/dist" >&2
    (cd "$frontend" && npm run --silent build >&2)
fi
js=$(ls "$dist"/assets/index-*.js)
css=$(ls "$dist"/assets/index-*.css)
size() { wc -c <"$1" | tr -d ' '; }
br() { brotli -c -q 11 "$1" | wc -c | tr -d ' '; }
js_plain=$(size "$js") js_br=$(br "$js")
css_plain=$(size "$css") css_br=$(br "$css")

echo "page: Chromium start-up and event feed" >&2
json=$(cd "$frontend" && REPS=${REPS:-3} TIRNEL_PAGE_DIST=$dist node bench/page.mjs)
get() { node -e 'const o=JSON.parse(process.argv[1]);console.log(process.argv[2].split(".").reduce((v,k)=>v[k],o))' "$json" "$1"; }
ms() { awk -v v="$(get "$1")" 'BEGIN {printf "%.1f ms", v}'; }
num() { awk -v v="$1" 'BEGIN {s = sprintf("%d", v); while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]([,]|$)/, ",&", s); gsub(/,,/, ",", s); sub(/,$/, "", s); print s}'; }
met() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b) ? "met" : "missed"}'; }

sent=$(get feed.sent) handled=$(get feed.handled) last=$(get feed.last_shown_ms)
cat <<MD
## Launcher page

The built page (\`frontend/dist\`) in Debian's Chromium (headless), served on loopback, against a
scripted launcher that answers at once; times are medians of $(get reps) page loads. Brotli at quality 11.
The peer's figures are its bundle sizes as shipped.

| figure | ours | peer / aim | |
|---|---|---|---|
| script module, plain | $(num "$js_plain") B | 216,754 B | $(met "$js_plain" 216754) |
| script module, brotli | $(num "$js_br") B | 63,343 B | $(met "$js_br" 63343) |
| style sheet, plain | $(num "$css_plain") B | 22,382 B | $(met "$css_plain" 22382) |
| style sheet, brotli | $(num "$css_br") B | 4,730 B | $(met "$css_br" 4730) |
| navigation to the install bar's first status line | $(ms startup.first_ms) | | |
| navigation to the derived status ("Ready to play") | $(ms startup.derived_ms) | | |

Feed: $(get feed.rate) events a second for $(get feed.seconds) s, each delivered as the shell delivers
it (one call of the page's delivery hook), while a sync is running:

| figure | ours | aim | |
|---|---|---|---|
| events sent / taken by the page | $(num "$sent") / $(num "$handled") | all taken | $( [ "$sent" = "$handled" ] && echo met || echo missed) |
| rate reached | $(awk -v v="$(get feed.achieved_rate)" 'BEGIN {printf "%.0f/s", v}') | 2,000/s | |
| last event to the status line showing it | $(ms feed.last_shown_ms) | ≤ 100 ms | $(met "$last" 100) |
| delay of a shown event: median / 99th percentile / max | $(ms feed.lag_p50_ms) / $(ms feed.lag_p99_ms) / $(ms feed.lag_max_ms) | | |
| status-line updates seen | $(num "$(get feed.updates_seen)") | | |
| status line at the end | $(get feed.final_text) | | |
| page errors | $(get feed.page_errors) | 0 | |
MD
