#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the prefix elsewhere (an
# installed tree must find its pieces relative to itself), then runs every
# check in tests/install/checks/ against it, in name order.
#
# usage: install_test.sh BUILD_DIR WORK_DIR [C_COMPILER [C_FLAGS [C_LIBS]]]
#
# A check is a bash script run in a fresh folder of its own, with:
#   PREFIX      the installed (and moved) tree
#   SOURCE_DIR  the source tree (fixtures, helper sources)
#   BUILD_DIR   the build that was installed
#   RAS_CC, RAS_CFLAGS, RAS_LIBS  a C compiler, and the flags and libraries
#               (last on the command line) every program built with it needs:
#               the sanitizer runtimes of a sanitizer build
# It exits 0 when it passed, 77 when what it needs is missing (skipped),
# anything else when it failed.  Front ends add a check of their own: the
# gdk-pixbuf module, the Python package, the man page and the completion.
set -uo pipefail

build_dir=$(cd "$1" && pwd)
work=$2
export RAS_CC=${3:-cc}
export RAS_CFLAGS=${4:-}
export RAS_LIBS=${5:-}
export SOURCE_DIR BUILD_DIR="$build_dir"
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
if ! cmake --install "$build_dir" --prefix "$work/staging" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "install_test: cmake --install failed" >&2
  exit 1
fi
mv "$work/staging" "$work/prefix"
export PREFIX="$work/prefix"

passed=0
skipped=0
failed=()
for check in "$SOURCE_DIR"/tests/install/checks/*.sh; do
  name=$(basename "$check" .sh)
  folder="$work/$name"
  mkdir -p "$folder"
  (cd "$folder" && bash "$check") >"$folder.log" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "== $name: passed"
    passed=$((passed + 1))
  elif [ "$status" -eq 77 ]; then
    echo "== $name: skipped"
    sed 's/^/   /' "$folder.log"
    skipped=$((skipped + 1))
  else
    echo "== $name: FAILED (exit $status)"
    sed 's/^/   /' "$folder.log"
    failed+=("$name")
  fi
done
echo "install checks: $passed passed, $skipped skipped, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
