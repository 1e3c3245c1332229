#!/usr/bin/env bash
# The Windows programs run on a bare Windows system: every DLL they import
# is one that Windows itself carries (no libstdc++, libgcc, winpthread or
# zlib DLL to ship beside them).
# Usage: imports_test.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
system='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|comctl32|comdlg32|advapi32|uxtheme|shlwapi|msvcrt|ntdll)\.dll$'
fail=0
for program in "$@"; do
  while read -r dll; do
    if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
      echo "$program imports $dll, which a bare Windows lacks" >&2
      fail=1
    fi
  done < <("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
exit $fail
