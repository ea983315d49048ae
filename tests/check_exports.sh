#!/bin/sh
# The filter library's dynamic symbol table: exactly the three entry points
# defined, and the ten core services left undefined for the loader to bind to
# whichever core library the host put first.
set -eu
library=$1

defined=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort | tr '\n' ' ')
if [ "$defined" != "fltInfo fltLoad fltSave " ]; then
  echo "defined exports are: $defined (want fltInfo fltLoad fltSave)" >&2
  exit 1
fi

undefined=$(nm -D --undefined-only "$library" | awk '{ print $NF }')
status=0
for service in coreOpen coreClose coreRead coreWrite coreSeek coreAlloc coreFree coreCopy coreFill coreSetPalette; do
  if ! printf '%s\n' "$undefined" | grep -qx "$service"; then
    echo "$service is not an undefined import" >&2
    status=1
  fi
done

if ! readelf -d "$library" | grep -q 'NEEDED.*\[liborlancore\.so\]'; then
  echo "the library does not name liborlancore.so as a needed library" >&2
  status=1
fi
# Symbolic binding would tie the services to copies inside the library.
if readelf -d "$library" | grep -q 'SYMBOLIC'; then
  echo "the library binds its symbols to itself" >&2
  status=1
fi
exit $status
