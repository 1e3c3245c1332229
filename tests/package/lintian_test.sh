#!/usr/bin/env bash
# Debian's package checker on the package: any error or warning fails, unless
# the package overrides it (usr/share/lintian/overrides/tagfix) with a comment
# above the override that gives the reason.
# Usage: lintian_test.sh PACKAGE.deb   (exit 77: lintian is not installed)
set -euo pipefail
deb=$1

# shellcheck source=SCRIPTDIR/unpack.sh
source "$(dirname "$0")/unpack.sh"
require_program lintian package
unpack_package "$deb"

overrides=$root/usr/share/lintian/overrides/tagfix
if [ -f "$overrides" ]; then
  # The line above each override is a comment: lintian shows it as the reason.
  unexplained=$(awk '/^[[:space:]]*$/ { prev = ""; next }
                     !/^#/ && prev !~ /^#/ { print }
                     { prev = $0 }' "$overrides")
  [ -z "$unexplained" ] || fail "overrides without a reason: $unexplained"
fi

# Infos and pedantic tags are shown for the record; only errors and warnings
# fail the test.
status=0
lintian --display-info --show-overrides --fail-on error,warning "$deb" >"$work/report" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/report" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings on $(basename "$deb")"
echo "ok: lintian passes $(basename "$deb")"
