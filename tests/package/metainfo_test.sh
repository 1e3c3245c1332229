#!/usr/bin/env bash
# The AppStream metainfo in the package: appstreamcli validates it together
# with the desktop entry it names, which bears its id, and its newest release
# is the package's version. Usage: metainfo_test.sh PACKAGE.deb
# (exit 77: appstreamcli is not installed)
set -euo pipefail
deb=$1

# shellcheck source=SCRIPTDIR/unpack.sh
source "$(dirname "$0")/unpack.sh"
require_program appstreamcli package
unpack_package "$deb"

if [ ! -e "$root/usr/bin/tagfix" ]; then
  echo "the package holds no dialog: nothing for software centres to list" >&2
  exit 77
fi
shopt -s nullglob
files=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#files[@]} -eq 1 ] || fail "expected one metainfo file, found ${#files[@]}"
meta=${files[0]}
version=$(dpkg-deb -f "$deb" Version)

# The installed tree, so that the desktop entry the metainfo names is checked
# with it. No network: the screenshot's and the homepage's addresses are not
# fetched.
status=0
appstreamcli validate-tree --no-net --explain "$root" >"$work/report" 2>&1 || status=$?
cat "$work/report"
[ "$status" -eq 0 ] || fail "appstreamcli does not validate $(basename "$meta")"
! grep -q '^[EW]:' "$work/report" || fail "appstreamcli reports errors or warnings"

id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$meta")
[ "$(basename "$meta")" = "$id.metainfo.xml" ] || fail "$(basename "$meta") is not named after its id '$id'"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$meta")
[ "$launchable" = "$id.desktop" ] || fail "the launchable is '$launchable', not $id.desktop"
[ -f "$root/usr/share/applications/$id.desktop" ] || fail "no desktop entry $id.desktop"
newest=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$meta" | head -n 1)
[ "$newest" = "$version" ] || fail "the newest release is '$newest', the package is $version"
echo "ok: $id validates and names the package's version $version"
