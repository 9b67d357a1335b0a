#!/usr/bin/env bash
# Regenerates the committed hicolor icons from the application icon. Run it
# again only when assets/vadrelle.ico changes; the build itself needs no image
# tool. The icon file carries hand-made 32-bit images at 16 and 32 pixels,
# which stay sharper than any downscale, so those are taken as they are; its
# 48-pixel image has only 16 colours, so 48 and the sizes the icon file lacks
# are scaled down from the 256-pixel image.
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert   # /usr/local/bin/convert may be another program
ico=../../assets/vadrelle.ico
big=../../assets/vadrelle-256.png

# Index of the 32-bit image of a given size, read from the icon directory
# (16-byte entries after a 6-byte header: width, height, ..., bit count).
frame() {
  python3 - "$ico" "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
for i in range(struct.unpack_from("<H", data, 4)[0]):
    w, h, _, _, _, bits = struct.unpack_from("<BBBBHH", data, 6 + 16 * i)
    if w == int(sys.argv[2]) and bits == 32:
        print(i)
        break
PY
}
for size in 16 24 32 48 64 128 256; do
  out=vadrelle-$size.png
  case $size in
    16|32) "$im" "$ico[$(frame "$size")]" -strip "PNG32:$out" ;;
    256)   "$im" "$big" -strip "PNG32:$out" ;;
    *)     "$im" "$big" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:$out" ;;
  esac
done
