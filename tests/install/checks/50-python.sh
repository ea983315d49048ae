# The Python package from the installed tree, with Debian's python3: it finds
# librashost in the prefix's lib/ relative to itself, reads a file, and its
# Pillow plugin saves one that netpbm, ImageMagick and Pillow's own reader
# all read as the pixels that went in.
set -euo pipefail
python=/usr/bin/python3
site="$PREFIX/lib/python3/dist-packages"
[ -f "$site/rasfilter/__init__.py" ] || { echo "no rasfilter package in $site" >&2; exit 1; }
for module in numpy PIL; do
  "$python" -c "import $module" || { echo "python3 has no $module (scripts/setup installs it)"; exit 77; }
done
unset RASFILTER_LIBRARY_PATH PYTHONPATH
if [[ "$RAS_CFLAGS" == *thread* ]]; then
  echo "a ThreadSanitizer build's library cannot be loaded into python3"
  exit 77
fi
# A sanitized library needs the sanitizer's runtime loaded before it, in the
# interpreter only: rasconv carries its own.
with_package=(env PYTHONPATH="$site")
if [[ "$RAS_CFLAGS" == *address* ]]; then
  for runtime in "libclang_rt.asan-$(uname -m).so" libasan.so; do
    found=$("$RAS_CC" -print-file-name="$runtime")
    if [ "$found" != "$runtime" ]; then
      with_package+=(LD_PRELOAD="$found" ASAN_OPTIONS=detect_leaks=0)
      break
    fi
  done
fi

# 17 x 20 colours, more than 256 of them: a 24-bit file with padded rows.
"$python" - <<'PY'
import random
random.seed(4)
with open("x.ppm", "wb") as f:
    f.write(b"P6\n17 20\n255\n" + bytes(random.randrange(256) for _ in range(17 * 20 * 3)))
PY
"$PREFIX/bin/rasconv" encode x.ppm x.ras

"${with_package[@]}" "$python" -c 'import rasfilter; print(rasfilter.read("x.ras").shape)' >shape.txt
grep -qx '(20, 17, 3)' shape.txt
"${with_package[@]}" "$python" -c 'import rasfilter._native as n; print(n.lib._name)' >library.txt
[ "$(cd "$(dirname "$(cat library.txt)")" && pwd -P)" = "$(cd "$PREFIX/lib" && pwd -P)" ] ||
  { echo "the package loaded $(cat library.txt), not the prefix's library" >&2; exit 1; }
"${with_package[@]}" "$python" -c 'from PIL import Image; import rasfilter.pillow; Image.open("x.ras").save("y.ras")'

# Every peer's pixels, as PPM, against the source's.
rasttopnm y.ras >netpbm.ppm
/usr/bin/convert y.ras -depth 8 ppm:imagemagick.ppm
"$python" -c 'from PIL import Image; Image.open("y.ras").convert("RGB").save("pillow.ppm")'
"$python" - <<'PY'
import re
def pixels(path):
    data = open(path, "rb").read()
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    assert header, path
    width, height = int(header[1]), int(header[2])
    return (width, height), data[header.end():header.end() + width * height * 3]
want = pixels("x.ppm")
for peer in ("netpbm", "imagemagick", "pillow"):
    assert pixels(peer + ".ppm") == want, peer + " reads other pixels from y.ras"
print("every peer reads y.ras")
PY
