# The installed tree: every piece where GNUInstallDirs puts it, binaries that
# find each other relative to themselves, pkg-config files that find the prefix.
set -euo pipefail
status=0
fail() { echo "layout: $*" >&2; status=1; }

for file in bin/rasconv lib/librasfilter.so lib/liborlancore.so lib/librashost.so lib/librashost.so.1 \
            include/rasfilter/rashost.h include/rasfilter/ras_contract.h include/rasfilter/ras_results.h \
            include/rasfilter/orlancore.h lib/pkgconfig/rashost.pc lib/pkgconfig/rasfilter.pc \
            share/doc/rasfilter/LICENSE; do
  [ -e "$PREFIX/$file" ] || fail "missing $file"
done
# The C API library is versioned; the filter and core library keep the names
# hosts load them by.
[ -L "$PREFIX/lib/librashost.so" ] || fail "lib/librashost.so is not a link to the versioned library"
readelf -d "$PREFIX/lib/librashost.so.1" | grep -q 'SONAME.*\[librashost\.so\.1\]' || fail "librashost has no soname .so.1"

# No absolute path inside the binaries' search paths: none of the build
# tree, none of the prefix they were installed into.
for binary in bin/rasconv lib/librasfilter.so lib/librashost.so.1 lib/liborlancore.so; do
  runpath=$(readelf -d "$PREFIX/$binary" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
  case "$runpath" in
    "" | '$ORIGIN'*) ;;
    *) fail "$binary searches $runpath" ;;
  esac
done
runpath=$(readelf -d "$PREFIX/bin/rasconv" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "bin/rasconv searches '$runpath', not \$ORIGIN/../lib"

# pkg-config resolves the moved prefix from the .pc file's own folder.
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig"
same_folder() { [ -d "$1" ] && [ "$(cd "$1" && pwd -P)" = "$(cd "$2" && pwd -P)" ]; }
for pc in rashost rasfilter; do
  include=$(pkg-config --cflags-only-I "$pc" | sed 's/^-I//; s/ *$//')
  libdir=$(pkg-config --libs-only-L "$pc" | sed 's/^-L//; s/ *$//')
  same_folder "$include" "$PREFIX/include/rasfilter" || fail "$pc: headers in '$include'"
  same_folder "$libdir" "$PREFIX/lib" || fail "$pc: libraries in '$libdir'"
done
filter=$(pkg-config --variable=filter rasfilter)
[ -f "$filter" ] || fail "rasfilter.pc names the filter $filter, which is not there"
# The installed README and guides: every link to a file of ours leads to one
# that was installed beside them (a guide or picture left out breaks here).
docdir="$PREFIX/share/doc/rasfilter"
[ -f "$docdir/README.md" ] || fail "missing share/doc/rasfilter/README.md"
for page in "$docdir"/README.md "$docdir"/docs/*.md; do
  [ -f "$page" ] || continue
  while IFS= read -r target; do
    target=${target%%#*}
    case "$target" in "" | *://* | mailto:*) continue ;; esac
    [ -e "$(dirname "$page")/$target" ] || fail "${page#"$docdir"/} links to $target, which was not installed"
  done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//; s/ .*//')
done
exit $status
