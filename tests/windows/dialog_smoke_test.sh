#!/usr/bin/env bash
# tagfix.exe under Wine on a display of its own (Xvfb, with openbox as the
# window manager), driven by keys as a user would: the window and its title,
# the folder typed, the box ticked, Enter, the files repaired byte for byte
# as tagfix-cli.exe repairs them, the "完了" box, Escape; then a run over a
# large library stopped by Escape: the program ends, no "完了", the files
# before the stop written and the ones after it untouched. It makes a Wine
# prefix of its own on that display: a prefix whose desktop process was
# started without a display (by a console program's run) shows no windows.
# Usage: dialog_smoke_test.sh TAGFIX_EXE TAGFIX_CLI_EXE SOURCE_DIR [SCREENSHOT.png]
set -euo pipefail
exe=$1 cli=$2 source_dir=$3 screenshot=${4:-}
title='Kavio MP3 Player ID3タグ修正ツール'

work=$(mktemp -d "${TMPDIR:-/tmp}/tagfix-dialog-smoke.XXXXXX")
pids=()
cleanup() {
  if [ "${WINEPREFIX:-}" = "$work/wine" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "dialog smoke test: $*" >&2; exit 1; }

# A free display number, chosen by the server itself.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&3 || fail "Xvfb did not start"
exec 3<&-
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
wineboot --init >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true

# Wine has no "MS UI Gothic": the template's font is found as the Japanese
# Gothic the system has (Windows itself has the font).
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v 'MS UI Gothic' /t REG_SZ /d 'IPAPGothic' /f >/dev/null 2>&1 || true

python3 "$source_dir/tests/windows/make_tree.py" "$work/library"
cp -a "$work/library" "$work/expected"
wine_path() { printf 'Z:%s' "${1//\//\\}"; }
# Status 3: done, with the read-only file left unchanged.
status=0
wine "$cli" repair --recursive "$(wine_path "$work/expected")" >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || [ "$status" = 3 ] || fail "tagfix-cli.exe ended with status $status"

# Starts tagfix.exe with nothing remembered, waits for its window and, as a
# user would, types the folder into the field and ticks the box; leaves app
# and window set.
open_dialog() {
  wine reg delete 'HKCU\Software\tagfix' /f >/dev/null 2>&1 || true
  wine "$exe" >>"$work/tagfix.log" 2>&1 &
  app=$!
  pids+=($app)
  window=$(timeout 60 xdotool search --sync --name "^${title}\$" | head -n 1) || fail "no window titled '$title'"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  sleep 1
  # The focus starts in the folder field.
  xdotool type --delay 20 "$(wine_path "$1")"
  # Tab, Tab: 参照, then the box; Space ticks it. Enter then presses OK, the default.
  xdotool key --delay 150 Tab Tab space
  sleep 0.5
}

open_dialog "$work/library"
[ -n "$screenshot" ] && import -window root "$work/before.png" 2>/dev/null || true
xdotool key Return
done_box=$(timeout 60 xdotool search --sync --name '^完了$' | head -n 1) || fail "no box titled 完了"
sleep 1
if [ -n "$screenshot" ]; then import -window root "$screenshot" || fail "no screenshot"; fi
# The library as tagfix-cli.exe leaves it, byte for byte.
diff -r "$work/expected" "$work/library" >&2 || fail "the dialog changed other bytes than tagfix-cli.exe"
xdotool windowactivate --sync "$done_box" 2>/dev/null || true
xdotool key Return
sleep 1
xdotool search --name '^完了$' >/dev/null 2>&1 && fail "the 完了 box did not close on Enter"
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 1 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$app" 2>/dev/null && fail "Escape did not end the program"
wait "$app" || true

# A run long enough to be stopped: 30,000 files in 30 folders.
python3 - "$work/large" <<'PY'
import os, struct, sys
frame = b"TDRC" + struct.pack(">I", 5) + b"\0\0" + b"\x002004"
size = len(frame) + 16
tag = b"ID3\x03\0\0" + bytes([0, 0, size >> 7, size & 0x7F]) + frame + b"\0" * 16
for d in range(30):
    os.makedirs(os.path.join(sys.argv[1], "d%02d" % d))
    for i in range(1000):
        with open(os.path.join(sys.argv[1], "d%02d" % d, "t%04d.mp3" % i), "wb") as out:
            out.write(tag)
PY
open_dialog "$work/large"
xdotool key Return
sleep 1.5
xdotool key Escape
for _ in $(seq 1 150); do
  kill -0 "$app" 2>/dev/null || break
  xdotool search --name '^完了$' >/dev/null 2>&1 && fail "a stopped run showed 完了"
  sleep 0.2
done
kill -0 "$app" 2>/dev/null && fail "Escape during the run did not end the program"
wait "$app" || true
# In the walk's order, the changed files come first and the rest are as
# they were: the run stopped between two files.
python3 - "$work/large" <<'PY' || fail "the stopped run did not end between two files"
import os, sys
root = sys.argv[1]
states = []
for d in sorted(os.listdir(root)):
    for name in sorted(os.listdir(os.path.join(root, d))):
        with open(os.path.join(root, d, name), "rb") as f:
            states.append(f.read(14)[10:14] == b"TYER")
changed = sum(states)
print("stopped run: %d of %d files changed" % (changed, len(states)))
sys.exit(0 if 0 < changed < len(states) and all(states[:changed]) and not any(states[changed:]) else 1)
PY
echo "dialog smoke test: the folder typed, the box ticked, Enter: the library repaired as tagfix-cli.exe repairs it; 完了; Escape ended the program; a long run stopped by Escape between two files"
