#!/bin/sh
# The C API library's dynamic symbol table: exactly the functions of
# rashost.h, under a versioned soname, with none of the C++ host library
# inside it visible.
set -eu
library=$1
want="rasCloseSource rasDefaultLimits rasFailureWord rasHeaderAdmitted rasHostClose rasHostOpen rasHostOpenEx rasHostVersion rasInfoJson rasLoad rasOpenAppendable rasOpenBytes rasOpenPath rasProbe rasReadHeader rasReadHeaderBytes rasSave rasSaveEx rasSaveIndexed rasSaveRgba rasSourceAppend rasSourceCheckJson rasSourceHeader rasSourceInfoJson rasSourceLoad rasSourceLoadRows rasSourceProbe "

defined=$(nm -D --defined-only "$library" | awk '$2 != "A" { sub(/@.*/, "", $NF); print $NF }' | sort | tr '\n' ' ')
if [ "$defined" != "$want" ]; then
  echo "defined exports are: $defined (want $want)" >&2
  exit 1
fi
if ! readelf -d "$library" | grep -q 'SONAME.*\[librashost\.so\.[0-9]*\]'; then
  echo "the library has no versioned soname" >&2
  exit 1
fi
