# A C program built against the installed headers and library through
# pkg-config, living outside the prefix: the C API finds the filter beside
# the library, and what it saves rasconv reads back.
set -euo pipefail
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$RAS_CC" -std=c11 $RAS_CFLAGS $(pkg-config --cflags rashost) -o capi_check "$SOURCE_DIR/tests/install/capi_check.c" \
  $(pkg-config --libs rashost) -Wl,-rpath,"$PREFIX/lib" $RAS_LIBS
./capi_check made.ras >info.json
grep -q '"file":"made.ras".*"width":5,"height":3' info.json

printf 'P5\n5 3\n255\n' >want.pgm
for v in 0 10 20 30 40 50 60 70 80 90 100 110 120 130 140; do printf "\\$(printf '%03o' "$v")"; done >>want.pgm
"$PREFIX/bin/rasconv" decode made.ras got.pgm
cmp want.pgm got.pgm
