#!/usr/bin/env bash
# tagfix-cli.exe under Wine changes exactly the bytes that the Linux build's
# tagfix-cli changes, on the same trees: the generated tree of
# tests/windows/make_tree.py, the fuzzers' kept findings and, where present,
# the shared real-world samples. The logged files must be the same as well.
# Usage: same_bytes_test.sh LINUX_CLI WINDOWS_CLI SOURCE_DIR [SHARED_TESTDATA]
set -euo pipefail
linux_cli=$1 windows_cli=$2 source_dir=$3 shared=${4:-}

if [ ! -x "$linux_cli" ]; then
  echo "the Linux build's tagfix-cli is missing: $linux_cli (make build first)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tagfix-same-bytes.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

tree=$work/tree
python3 "$source_dir/tests/windows/make_tree.py" "$tree/generated"
mkdir -p "$tree/findings"
cp "$source_dir"/fuzz/regressions/*.mp3 "$tree/findings/"
if [ -n "$shared" ] && [ -d "$shared" ]; then
  cp -r "$shared" "$tree/shared"
else
  echo "note: no shared samples at '$shared'; the generated tree and the findings only" >&2
fi

cp -a "$tree" "$work/linux"
cp -a "$tree" "$work/windows"
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

set +e
(cd "$work" && "$linux_cli" repair --recursive "$work/linux" >"$work/linux.out" 2>"$work/linux.err")
linux_status=$?
wine "$windows_cli" repair --recursive "$(wine_path "$work/windows")" >"$work/windows.out" 2>"$work/windows.err"
windows_status=$?
set -e

fail=0
if [ "$linux_status" != "$windows_status" ]; then
  echo "exit status: Linux $linux_status, Windows $windows_status" >&2
  fail=1
fi
# The same files, byte for byte.
if ! diff -r "$work/linux" "$work/windows" >&2; then
  echo "the two builds left different bytes" >&2
  fail=1
fi
# And not because neither changed anything.
if diff -rq "$tree" "$work/linux" >/dev/null; then
  echo "the Linux build changed nothing: the comparison proves nothing" >&2
  fail=1
fi
# The same files logged, in the same order.
sed "s|^$work/linux/||" "$work/linux.out" >"$work/linux.list"
windows_prefix="$(wine_path "$work/windows")\\"
tr -d '\r' <"$work/windows.out" | while IFS= read -r line; do
  line=${line#"$windows_prefix"}
  printf '%s\n' "${line//\\//}"
done >"$work/windows.list"
if ! diff "$work/linux.list" "$work/windows.list" >&2; then
  echo "the two builds logged different files" >&2
  fail=1
fi
changed=$(wc -l <"$work/linux.list")
echo "compared: $(find "$tree" -type f | wc -l) files, $changed changed by both builds alike"
exit $fail
