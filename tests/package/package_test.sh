#!/usr/bin/env bash
# The Debian package scripts/package makes, checked without installing it:
# its file list and control fields, lintian, then every front end run from
# the package extracted into a temporary folder (dpkg-deb -x), with only
# the environment that points the system's programs into that folder.
#
# usage: tests/package/package_test.sh PACKAGE.deb
set -uo pipefail
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
python=/usr/bin/python3
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="usr/lib/$multiarch"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "package: $*" >&2; status=1; }

# What the package holds, and where the system looks for each piece.
dpkg-deb -c "$deb" >"$work/contents" || { echo "package: dpkg-deb cannot read $deb" >&2; exit 1; }
sed 's/.* \.\///; s/ -> .*//; s/\/$//' "$work/contents" >"$work/files"
for file in usr/bin/rasconv "$libdir/librasfilter.so" "$libdir/liborlancore.so" "$libdir/librashost.so.1" \
            "$libdir/librashost.so" "$libdir/librasconv_formats.so" \
            "$libdir/pkgconfig/rashost.pc" "$libdir/pkgconfig/rasfilter.pc" \
            usr/include/rasfilter/rashost.h usr/include/rasfilter/ras_contract.h \
            "$libdir/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-sunras.so" \
            usr/share/thumbnailers/sunras.thumbnailer usr/share/mime/packages/rasfilter.xml \
            usr/share/man/man1/rasconv.1.gz usr/share/bash-completion/completions/rasconv \
            usr/lib/python3/dist-packages/rasfilter/__init__.py \
            usr/share/doc/rasfilter/copyright usr/share/doc/rasfilter/changelog.Debian.gz \
            usr/share/doc/rasfilter/README.md usr/share/doc/rasfilter/docs/rasconv.md; do
  grep -qxF "$file" "$work/files" || fail "the package lacks /$file"
done
# Caches belong to the programs that build them from every package's files
# (gdk-pixbuf's and shared-mime-info's triggers): shipping one would
# overwrite theirs.  Nothing outside /usr, all of it root's.
grep -E 'loaders\.cache|/mime/(mime\.cache|globs|magic)|/__pycache__/|\.pyc$' "$work/files" &&
  fail "the package ships a cache that its system builds"
grep -vE '^(usr(/.*)?|\.|)$' "$work/files" && fail "the package has files outside /usr"
awk '$2 != "root/root"' "$work/contents" | grep . && fail "files not owned by root"

# Depends from dpkg-shlibdeps: the libraries the binaries link, and not itself.
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libgdk-pixbuf-2.0-0 libglib2.0-0 libpng16-16 libjpeg62-turbo libtiff6; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done
[[ "$depends" == *rasfilter* ]] && fail "the package depends on itself: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "no ldconfig trigger for the libraries"
if command -v lintian >/dev/null; then
  if ! lintian --fail-on warning "$deb" >"$work/lintian.out" 2>&1; then
    grep -v 'root privileges' "$work/lintian.out" >&2
    fail "lintian reports warnings or errors"
  fi
else
  fail "lintian is missing (scripts/setup installs it)"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
cd "$work"
# A 24-bit image with odd rows, more colours than a map holds.
"$python" -c '
import random
random.seed(7)
open("in.ppm", "wb").write(b"P6\n19 7\n255\n" + bytes(random.randrange(256) for _ in range(19 * 7 * 3)))'

# rasconv with no environment finds its filter, core library and formats
# module in the extracted library folder.
rasconv=(env -i PATH=/usr/bin:/bin "$root/usr/bin/rasconv")
if "${rasconv[@]}" encode --rle in.ppm a.ras && "${rasconv[@]}" decode a.ras out.ppm; then
  cmp -s in.ppm out.ppm || fail "rasconv: the pixels changed through a raster file"
else
  fail "rasconv from the package does not convert"
fi
if "${rasconv[@]}" decode a.ras a.png && "${rasconv[@]}" encode a.png b.ras &&
   "${rasconv[@]}" decode b.ras b.ppm; then
  cmp -s in.ppm b.ppm || fail "rasconv: the pixels changed through PNG"
else
  fail "rasconv from the package does not read and write PNG"
fi

# The manual page is compressed and formats without a warning.
man="$root/usr/share/man/man1/rasconv.1.gz"
gzip -t "$man" || fail "the manual page is not gzip"
if MANWIDTH=80 man --warnings -l "$man" >man.txt 2>man.err; then
  grep -q '^NAME' man.txt && grep -qE 'rasconv +- convert' man.txt || fail "the manual page has no NAME section"
  [ -s man.err ] && fail "man reports: $(cat man.err)"
else
  fail "man cannot format the manual page: $(cat man.err)"
fi

# gdk-pixbuf: a loaders cache made for the extracted module folder, the
# module finding the extracted host library relative to itself, and the
# .thumbnailer entry's command run as the desktop runs it, on every variant.
if ! "$python" "$source_dir/tests/gdkpixbuf/gdkpixbuf_test.py" --group installed \
     --moduledir "$root/$libdir/gdk-pixbuf-2.0/2.10.0/loaders" \
     --thumbnailer-entry "$root/usr/share/thumbnailers/sunras.thumbnailer" --rasconv "$root/usr/bin/rasconv" \
     --query-loaders "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" \
     --work "$work/gdk-pixbuf" >gdk.log 2>&1; then
  cat gdk.log >&2
  fail "the gdk-pixbuf module from the package"
fi

# The MIME names: shared-mime-info's own tool compiles the package's file,
# and GIO then calls the extra names Sun raster.
mkdir -p mime-data/mime/packages
cp "$root/usr/share/mime/packages/rasfilter.xml" mime-data/mime/packages/
if update-mime-database mime-data/mime 2>mime.err; then
  XDG_DATA_DIRS="$work/mime-data:/usr/share" "$python" -c '
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
for name in ("a.im8", "a.im24", "a.sun"):
    found = Gio.content_type_guess(name, None)[0]
    if found != "image/x-sun-raster":
        sys.exit("%s is %s" % (name, found))' 2>mime.err || fail "MIME names: $(cat mime.err)"
else
  fail "update-mime-database refuses the package's MIME file: $(cat mime.err)"
fi

# Python: the package imports from the extracted dist-packages and loads
# the extracted host library through the library path, as ld.so finds the
# installed one.
if LD_LIBRARY_PATH="$root/$libdir" PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
   "$python" - "$root" >python.out 2>&1 <<'PY'
import sys
import numpy
import rasfilter
root = sys.argv[1]
assert rasfilter.__file__.startswith(root + "/"), rasfilter.__file__
pixels = rasfilter.read("a.ras")
with open("in.ppm", "rb") as f:
    data = f.read()
expected = numpy.frombuffer(data[len(b"P6\n19 7\n255\n"):], dtype=numpy.uint8).reshape(7, 19, 3)
assert (pixels == expected).all(), "the pixels differ"
with open("/proc/self/maps") as f:
    loaded = [line.split()[-1] for line in f if "librashost" in line]
assert loaded and all(path.startswith(root + "/") for path in loaded), loaded
PY
then :; else
  fail "python3 with the package: $(cat python.out)"
fi

[ "$status" -eq 0 ] && echo "package: $(basename "$deb") passed"
exit $status
