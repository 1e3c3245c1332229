#!/usr/bin/env bash
# tagfix.exe on names Windows' own path rules would rewrite, as a user meets
# them: a folder "album." beside "album", "trail " beside "trail", tracks
# named CON.mp3, aux.mp3, nul.MP3 and COM1.mp3. The folder is given as the
# argument (as Explorer's entry gives it), the box ticked, Enter: every one
# of them repaired and in the log, as tagfix-cli.exe lists it.
# Usage: dialog_names_test.sh TAGFIX_EXE TAGFIX_CLI_EXE DIALOG_PROBE_EXE SOURCE_DIR [SCREENSHOT.png]
set -euo pipefail
exe=$1 cli=$2 probe=$3 source_dir=$4 screenshot=${5:-}
title='Kavio MP3 Player ID3タグ修正ツール'
IDC_LOG=1003

. "$source_dir/tests/windows/display.sh"
start_test_work dialog-names "dialog names test"
start_display_and_prefix
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# A version 2.3 tag whose year is in TDRC, and a little audio.
track() { printf 'ID3\003\000\000\000\000\000\040TDRC\000\000\000\005\000\000\0002004' >"$1"; head -c 40 /dev/zero >>"$1"; }
lib="$work/library"
tracks=(COM1.mp3 CON.mp3 album/in.mp3 album./in_dot.mp3 aux.mp3 nul.MP3 'trail/in.mp3' 'trail /in_space.mp3')
mkdir -p "$lib/album" "$lib/album." "$lib/trail" "$lib/trail "
for t in "${tracks[@]}"; do track "$lib/$t"; done
cp -a "$lib" "$work/before"

# What tagfix-cli.exe lists for the same tree, and the lines the log must hold.
wine "$cli" repair --recursive --dry-run --encoding utf-8 "$(wine_path "$lib")" 2>/dev/null | tr -d '\r' >"$work/expected.txt"
[ "$(wc -l <"$work/expected.txt")" = "${#tracks[@]}" ] || fail "tagfix-cli.exe listed: $(cat "$work/expected.txt")"

wine reg delete 'HKCU\Software\tagfix' /f >/dev/null 2>&1 || true
wine "$exe" "$(wine_path "$lib")" >"$work/tagfix.log" 2>&1 &
app=$!
pids+=($app)
window=$(timeout 60 xdotool search --sync --name "^${title}\$" | head -n 1) || fail "no window titled '$title'"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 1
# Tab, Tab: 参照, then the box; Space ticks it; Enter presses OK.
xdotool key --delay 150 Tab Tab space Return
timeout 60 xdotool search --sync --name '^完了$' >/dev/null || fail "no box titled 完了"
sleep 1
if [ -n "$screenshot" ]; then import -window root "$screenshot" || fail "no screenshot"; fi
wine "$probe" text "$title" $IDC_LOG 2>/dev/null | tr -d '\r' >"$work/log.txt"
while IFS= read -r line; do
  grep -qxF "$line" "$work/log.txt" || fail "the log lacks '$line': $(cat "$work/log.txt")"
done <"$work/expected.txt"
for t in "${tracks[@]}"; do
  ! cmp -s "$lib/$t" "$work/before/$t" || fail "$t was not repaired"
  [ "$(head -c 14 "$lib/$t" | tail -c 4)" = TYER ] || fail "$t does not read TYER"
done
xdotool key Return
sleep 0.5
xdotool windowactivate --sync "$window" key Escape 2>/dev/null || true
echo "dialog names test: album., 'trail ', CON, aux, nul and COM1 repaired by tagfix.exe and in its log as tagfix-cli.exe lists them"
