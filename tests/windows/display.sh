# Sourced by the tests that show a window: a display of its own (Xvfb, the
# number chosen by the server itself) with openbox, and a Wine prefix of its
# own on it (a prefix whose desktop process started without a display shows
# no windows). Needs work (a temporary folder), pids (an array) and fail.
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
