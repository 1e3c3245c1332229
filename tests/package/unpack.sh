# shellcheck shell=bash
# Sourced by the package tests: how they fail, skip and unpack.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Ends the test as skipped (ctest: SKIP_RETURN_CODE 77) when PROGRAM is
# missing; GROUP is the install-deps group that brings it.
require_program() {
  command -v "$1" >/dev/null && return
  echo "$1 is not installed (scripts/install-deps $2)" >&2
  exit 77
}

# Unpacks the package DEB (dpkg -x) into $root, below $work, a temporary
# folder removed at exit.
unpack_package() {
  [ -f "$1" ] || fail "no package at $1"
  dpkg-deb --info "$1" >/dev/null || fail "dpkg-deb cannot read $1"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  root=$work/root
  dpkg -x "$1" "$root"
}
