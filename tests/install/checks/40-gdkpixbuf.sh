# The gdk-pixbuf loader module from the installed tree: gdk-pixbuf-query-
# loaders finds it through GDK_PIXBUF_MODULEDIR alone, it finds the host
# library and the filter relative to itself, and the installed .thumbnailer
# entry, run as the desktop runs it, makes a thumbnail of every variant.
set -euo pipefail
if [ ! -e "$BUILD_DIR/bin/libpixbufloader-sunras.so" ]; then
  echo "this build has no gdk-pixbuf loader (gdk-pixbuf-2.0 was not found)"
  exit 77
fi
moduledir="$PREFIX/lib/gdk-pixbuf-2.0/2.10.0/loaders"
module="$moduledir/libpixbufloader-sunras.so"
entry="$PREFIX/share/thumbnailers/sunras.thumbnailer"
[ -f "$module" ] || { echo "missing ${module#"$PREFIX"/}" >&2; exit 1; }
[ -f "$entry" ] || { echo "missing ${entry#"$PREFIX"/}" >&2; exit 1; }
runpath=$(readelf -d "$module" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
[ "$runpath" = '$ORIGIN/../../..' ] || { echo "the module searches '$runpath'" >&2; exit 1; }

# A sanitized module needs its runtime loaded into gdk-pixbuf's programs.
preload=()
case "$RAS_CFLAGS" in
  *address*)
    if "$RAS_CC" --version | grep -q clang; then runtime=libclang_rt.asan-$(uname -m).so; else runtime=libasan.so; fi
    preload=(env "LD_PRELOAD=$("$RAS_CC" -print-file-name="$runtime")" ASAN_OPTIONS=detect_leaks=0)
    ;;
esac
"${preload[@]}" /usr/bin/python3 "$SOURCE_DIR/tests/gdkpixbuf/gdkpixbuf_test.py" --group installed \
  --moduledir "$moduledir" --thumbnailer-entry "$entry" --rasconv "$PREFIX/bin/rasconv" \
  --query-loaders "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" --work "$PWD"
