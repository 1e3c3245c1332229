#!/usr/bin/env bash
# Tries the dialog as a user would, on a virtual display with a window
# manager (Xvfb, openbox, xdotool, ImageMagick's import): a long run over a
# generated library, with screenshots while it goes and after the window was
# moved, the "完了" box's title as the window manager shows it, then a run
# stopped with "終了" and one stopped with the close box (Alt+F4), each
# counted afterwards with tagfix-cli.
#   tests/app/xvfb-try.sh BUILD WORK [FILES]
# BUILD: a build folder with app/tagfix and cli/tagfix-cli; WORK: where the
# library, its copies and the screenshots go (several GB for 50,000 files,
# sparse). TRY_STEPS="1 3" runs only those. Not part of the test suite: it takes minutes and a display.
set -euo pipefail

build=$(cd "$1" && pwd)
work=$2
files=${3:-50000}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
export DISPLAY=:${TRY_DISPLAY:-57}
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

lib=$work/lib
if [ ! -d "$lib" ]; then
  /usr/bin/python3 "$here/../../bench/make_library.py" --files "$files" --seed 5 --sparse "$lib" >/dev/null
fi
total=$(awk -F'\t' '$3 >= 0 && tolower($1) ~ /\.mp3$/' "$lib.manifest.tsv" | wc -l)

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Client geometry of a window: X Y WIDTH HEIGHT.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                           /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}'
}

# Starts the dialog and runs it over a fresh copy of the library, with the
# subfolder box ticked; leaves $wid, $app, $copy and the geometry set.
start_run() {
  copy=$work/$1
  rm -rf "$copy"
  cp -a "$lib" "$copy"
  "$build/app/tagfix" >"$work/$1.log" 2>&1 &
  app=$!
  pids+=($app)
  wid=$(xdotool search --sync --onlyvisible --name "Kavio MP3 Player" | head -1)
  sleep 0.5
  xdotool windowactivate --sync "$wid"
  read -r X Y W H < <(geometry "$wid")
  # The focus starts on OK: two tabs to the folder field, two on to the box.
  xdotool key Tab Tab
  xdotool type --delay 5 "$copy"
  xdotool key Tab Tab space Return
}

wait_exit() {
  local i
  for i in $(seq 1 200); do
    kill -0 "$app" 2>/dev/null || return 0
    sleep 0.05
  done
  echo "  the dialog did not end" >&2
  return 1
}

echo "library: $files files, $total to change"

steps=${TRY_STEPS:-1 2 3}
step() { [[ " $steps " == *" $1 "* ]]; }

if step 1; then
echo "1. a whole run"
start_run run1
read -r _ _ fl fr ft fb < <(xprop -id "$wid" _NET_FRAME_EXTENTS | tr -d ',' | awk '{print $1, $2, $3, $4, $5, $6, $7}') || true
echo "  window (client) at $X,$Y, ${W}x$H; frame extents $fl $fr $ft $fb;" \
     "frame centre $(( (X - fl + X + W + fr) / 2 )),$(( (Y - ft + Y + H + fb) / 2 )) on a 1280x800 screen"
sleep 0.8
import -window root -crop "$((W + fl + fr))x$((H + ft + fb))+$((X - fl))+$((Y - ft))" "$work/during-run.png"
xdotool windowmove "$wid" 120 90
sleep 0.4
import -window root "$work/moved-during-run.png"
box=""
for i in $(seq 1 400); do
  box=$(xdotool search --onlyvisible --name "^完了$" 2>/dev/null | head -1) && [ -n "$box" ] && break
  sleep 0.05
done
echo "  box: $(xprop -id "$box" _NET_WM_NAME)"
import -window root "$work/done.png"
xdotool key Return
sleep 0.3
xdotool key Escape
wait_exit
echo "  still to change afterwards: $("$build/cli/tagfix-cli" repair -r "$copy" 2>/dev/null | wc -l) of $total"
rm -rf "$copy"
fi

if step 2; then
echo "2. 終了 during a run"
start_run run2
sleep 0.8
# The Exit button's centre, from the template (164 + 25, 33 + 8 of 263 x 137).
xdotool mousemove $((X + W * 189 / 263)) $((Y + H * 41 / 137)) click 1
t0=$(date +%s%N)
wait_exit
echo "  ended $(( ($(date +%s%N) - t0) / 1000000 )) ms after the click;" \
     "changed by the dialog: $((total - $("$build/cli/tagfix-cli" repair -r "$copy" 2>/dev/null | wc -l))) of $total"
rm -rf "$copy"
fi

if step 3; then
echo "3. the close box (Alt+F4) during a run"
start_run run3
sleep 0.8
# A real key press (XTEST), which the window manager takes for its own.
xdotool key alt+F4
t0=$(date +%s%N)
wait_exit
echo "  ended $(( ($(date +%s%N) - t0) / 1000000 )) ms after the close;" \
     "changed by the dialog: $((total - $("$build/cli/tagfix-cli" repair -r "$copy" 2>/dev/null | wc -l))) of $total"
rm -rf "$copy"
fi
echo "screenshots: $work/during-run.png, $work/moved-during-run.png, $work/done.png"
