#!/usr/bin/env bash
# Tries the dialog as a user would, on a virtual display with a window
# manager (Xvfb, openbox, xdotool, ImageMagick's import), in Japanese, with
# a config and a state folder of its own under WORK:
#   1. a folder given on the command line, with a read-only and a locked
#      file in it: the warning box, the log's reason lines and summary, and
#      `tagfix-cli undo --last` afterwards;
#   2. the window made larger: the log takes the room, long paths scroll;
#   3. Escape during a long run: the window stays with "中止しました", a
#      second Escape ends it;
#   4. 参照 over a typed path: the picker opens there, and cancelled, the
#      text stays;
#   5. the next start: the last folder and the check box come back.
# Screenshots go to WORK/*.png.
#   tests/app/xvfb-try.sh BUILD WORK [FILES]
# BUILD: a build folder with app/tagfix and cli/tagfix-cli; FILES: the long
# run's library (default 20,000, sparse). Not part of the test suite: it
# takes a minute and a display server.
set -euo pipefail

build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
files=${3:-20000}
here=$(cd "$(dirname "$0")" && pwd)
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
rm -rf "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
tagfix=$build/app/tagfix
cli=$build/cli/tagfix-cli

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# A free display number, chosen by the server itself.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&3
exec 3<&-
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# The window's frame as the window manager drew it: X Y WIDTH HEIGHT.
frame() {
  local x y w h l r t b
  read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                         /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}')
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g') || { l=0; r=0; t=0; b=0; }
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
shot() {  # WINDOW NAME
  local x y w h
  read -r x y w h < <(frame "$1")
  import -window root -crop "${w}x${h}+${x}+${y}" "$work/$2.png"
  echo "  screenshot $work/$2.png"
}
start() {  # ARGS...: starts the dialog, leaves $app and $wid
  "$tagfix" "$@" >"$work/tagfix.out" 2>&1 &
  app=$!
  pids+=($app)
  wid=$(xdotool search --sync --onlyvisible --name "^Kavio MP3 Player" | head -1)
  xdotool windowactivate --sync "$wid"
  sleep 0.5
}
wait_box() {  # TITLE: the box's window id
  local i box
  for i in $(seq 1 400); do
    box=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$box" ] && { echo "$box"; return; }
    sleep 0.05
  done
  echo "  no box '$1' came up" >&2
  return 1
}
wait_exit() {
  local i
  for i in $(seq 1 200); do
    kill -0 "$app" 2>/dev/null || { echo "  the dialog ended"; return 0; }
    sleep 0.05
  done
  echo "  the dialog did not end" >&2
  return 1
}

echo "1. a folder on the command line, a read-only and a locked file"
small=$work/small
rm -rf "$small" "$small.manifest.tsv"
/usr/bin/python3 "$here/../../bench/make_library.py" --files 12 --seed 3 --only change "$small" >/dev/null
mapfile -t tracks < <(find "$small" -name '*.mp3' | sort)
chmod a-w "${tracks[1]}"
flock -x "${tracks[2]}" sleep 300 &
pids+=($!)
sleep 0.2
start "$small"
xdotool key Tab Tab space  # the check box, two tab stops behind the field
xdotool key --window "$wid" Return
box=$(wait_box "完了")
sleep 0.3
shot "$box" warning-box
xdotool key Return
sleep 0.5
shot "$wid" left-unchanged
echo "  a dry run afterwards: $("$cli" repair -rn "$small" 2>&1 | grep -c 'not changed') left unchanged, $("$cli" repair -rn "$small" 2>/dev/null | wc -l) to change"
echo "  undo --last: $("$cli" undo --last 2>&1 | tail -1)"
echo "  still to change after the undo: $("$cli" repair -rn "$small" 2>/dev/null | wc -l)"

echo "2. the window made larger"
long=$small/$(printf 'とても長いフォルダの名前%.0s' {1..6})/$(printf 'Artist Name With Many Words %.0s' {1..3})
mkdir -p "$long"
cp "${tracks[0]}" "$long/01 a track whose name goes on and on.mp3"
xdotool key ctrl+a
xdotool type --delay 2 "$small"
xdotool key Return
box=$(wait_box "完了")
xdotool key Return
xdotool windowsize "$wid" 1100 560
sleep 0.8
shot "$wid" resized

xdotool key Escape
wait_exit

echo "3. Escape during a long run"
lib=$work/lib
if [ ! -d "$lib" ]; then
  /usr/bin/python3 "$here/../../bench/make_library.py" --files "$files" --seed 5 --sparse "$lib" >/dev/null
fi
copy=$work/lib-copy
rm -rf "$copy"
cp -a "$lib" "$copy"
start "$copy"
xdotool key Return
sleep 1.2
xdotool key Escape
sleep 1
kill -0 "$app" && echo "  the window stays after the first Escape"
shot "$wid" stopped
xdotool key Escape
wait_exit
echo "  changed before the stop: $(( $(awk -F'\t' '$3 >= 0 && tolower($1) ~ /\.mp3$/' "$lib.manifest.tsv" | wc -l) - $("$cli" repair -rn "$copy" 2>/dev/null | wc -l) ))"

echo "4. 参照 over a typed path, cancelled"
start
xdotool key ctrl+a
xdotool type --delay 2 "$small"
xdotool key Tab space
picker=$(wait_box "修正するMP3ファイルのあるフォルダを選択してください")
sleep 0.8
shot "$picker" picker
xdotool key Escape
sleep 0.5
shot "$wid" picker-cancelled
xdotool key Escape
wait_exit

echo "5. the next start"
start
shot "$wid" remembered
xdotool key Escape
wait_exit
echo "  settings: $(tr '\n' ' ' <"$XDG_CONFIG_HOME/tagfix/tagfix.ini")"
rm -rf "$copy"
