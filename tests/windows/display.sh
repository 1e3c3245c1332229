# Sourced by the tests that show a window under Wine.
#
# start_test_work SLUG NAME: a temporary folder (work) that goes at the end
# with the Wine prefix in it and every process put in pids; fail says NAME.
start_test_work() {
  test_name=$2
  work=$(mktemp -d "${TMPDIR:-/tmp}/tagfix-$1.XXXXXX")
  pids=()
  trap finish_test_work EXIT
}
finish_test_work() {
  if [ "${WINEPREFIX:-}" = "$work/wine" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
fail() { echo "$test_name: $*" >&2; exit 1; }

# start_display_and_prefix: a display of its own (Xvfb, the number chosen by
# the server itself) with openbox, and a Wine prefix of its own on it under
# the Japanese locale (a prefix whose desktop process started without a
# display shows no windows). Wine's menu builder stays off, so that nothing
# is written into the user's desktop menus.
start_display_and_prefix() {
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 display <&3 || fail "Xvfb did not start"
  exec 3<&-
  export DISPLAY=":$display"
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
}
