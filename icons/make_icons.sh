#!/usr/bin/env bash
# Renders the launcher's icons from icons/source.png (our own artwork, 512 x
# 512) with ImageMagick: the PNG sizes, the Windows .ico (PNG images 32, 16,
# 24, 48, 64 and 256, in that order), the .icns and the raw 32 x 32 RGBA
# window icon that the build compiles in. Run it again after changing the
# source image, and commit what it writes.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert-im6.q16
[ -x "$convert" ] || convert=$(command -v convert)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() { "$convert" source.png -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
for size in 16 24 32 48 64 128 256 512; do render "$size" "$tmp/$size.png"; done

python3 - "$tmp" <<'PY'
import os, struct, sys
tmp = sys.argv[1]
png = lambda s: open(os.path.join(tmp, f"{s}.png"), "rb").read()

# .ico: header, one directory entry per image (0 stands for 256), the PNGs.
sizes = [32, 16, 24, 48, 64, 256]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s in sizes:
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(png(s)), offset)
    offset += len(png(s))
open("icon.ico", "wb").write(out + b"".join(png(s) for s in sizes))

# .icns: PNG members for 32, 64, 128, 256 and 512 pixels.
body = b""
for kind, s in [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]:
    body += kind + struct.pack(">I", 8 + len(png(s))) + png(s)
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY

# The window icon, decoded from the .ico's first image: straight RGBA.
"$convert" 32x32.png -depth 8 RGBA:32x32.rgba
[ "$(stat -c %s 32x32.rgba)" -eq 4096 ]
