#!/usr/bin/env bash
# tagfix.exe under Wine on a display of its own (Xvfb, with openbox as the
# window manager), driven by keys as a user would, with dialog_probe.exe
# reading the texts and places xdotool cannot see:
# - the folder typed, the box ticked, Enter: the files repaired byte for byte
#   as tagfix-cli.exe repairs them; a read-only file and one another program
#   holds are each a log line with the reason, the summary line and the
#   status line give the counts, and the 完了 box is the warning; the run's
#   journal lets tagfix-cli.exe undo --last put the library back;
# - the window made larger: the log takes the room, the buttons stay right;
# - 参照 then Escape in the picker: the field keeps its text;
# - the folder and the box remembered at the next start; a folder given as
#   the argument fills the field, with the focus there;
# - a run over a large library stopped by Escape: the window stays with
#   "中止しました" and the counts, the files before the stop written and the
#   ones after it untouched; a second Escape ends the program;
# - --help and a file as the argument: their boxes.
# It makes a Wine prefix of its own on that display: a prefix whose desktop
# process was started without a display (by a console program's run) shows
# no windows.
# Usage: dialog_smoke_test.sh TAGFIX_EXE TAGFIX_CLI_EXE DIALOG_PROBE_EXE SOURCE_DIR [SCREENSHOT_FOLDER]
set -euo pipefail
exe=$1 cli=$2 probe=$3 source_dir=$4 shots=${5:-}
title='Kavio MP3 Player ID3タグ修正ツール'
IDOK=1 IDC_FOLDER=1000 IDC_BROWSE=1001 IDC_SUBFOLDERS=1002 IDC_LOG=1003 IDC_STATUS=1004 BOX_TEXT=65535

. "$source_dir/tests/windows/display.sh"
start_test_work dialog-smoke "dialog smoke test"
start_display_and_prefix

# Wine has no "MS UI Gothic": the dialog finds a face with Japanese glyphs
# itself.
python3 "$source_dir/tests/windows/make_tree.py" "$work/library"
cp -a "$work/library" "$work/expected"
wine_path() { printf 'Z:%s' "${1//\//\\}"; }
# Status 3: done, with the read-only file left unchanged.
status=0
wine "$cli" repair --recursive "$(wine_path "$work/expected")" >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || [ "$status" = 3 ] || fail "tagfix-cli.exe ended with status $status"

# Starts tagfix.exe (with the arguments given) and waits for its window;
# leaves app and window set.
start_dialog() {
  wine "$exe" "$@" >>"$work/tagfix.log" 2>&1 &
  app=$!
  pids+=($app)
  window=$(timeout 60 xdotool search --sync --name "^${title}\$" | head -n 1) || fail "no window titled '$title'"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  sleep 1
}
# Starts tagfix.exe with nothing remembered and, as a user would, types the
# folder into the field (the focus starts there) and ticks the box.
open_dialog() {
  wine reg delete 'HKCU\Software\tagfix' /f >/dev/null 2>&1 || true
  start_dialog
  [ "$(probe focus "$title")" = "$IDC_FOLDER" ] || fail "the focus did not start in the folder field"
  xdotool type --delay 20 "$(wine_path "$1")"
  # Tab, Tab: 参照, then the box; Space ticks it. Enter then presses OK, the default.
  xdotool key --delay 150 Tab Tab space
  sleep 0.5
}
probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
shoot() { [ -z "$shots" ] || import -window root "$shots/$1" || fail "no screenshot $1"; }
wait_gone() {
  for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$app" 2>/dev/null && fail "$1"
  wait "$app" || true
}

# A file another program holds (for reading, sharing reads and writes): the
# write, which shares nothing, cannot open it.
cp "$work/library/tdrc-first.mp3" "$work/library/held.mp3"
cp "$work/library/held.mp3" "$work/held-before.mp3"
wine "$probe" hold "$(wine_path "$work/library/held.mp3")" 600 >"$work/hold.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q held "$work/hold.log" 2>/dev/null && break; sleep 0.2; done
grep -q held "$work/hold.log" || fail "the file could not be held"

cp -a "$work/library" "$work/original"
open_dialog "$work/library"
shoot before.png
xdotool key Return
done_box=$(timeout 60 xdotool search --sync --name '^完了$' | head -n 1) || fail "no box titled 完了"
sleep 1
shoot screenshot-windows.png
# The library as tagfix-cli.exe leaves it, byte for byte; the held file as it was.
diff -r -x held.mp3 "$work/expected" "$work/library" >&2 || fail "the dialog changed other bytes than tagfix-cli.exe"
cmp "$work/held-before.mp3" "$work/library/held.mp3" || fail "the held file was written"
box=$(probe text 完了 $BOX_TEXT)
log=$(probe text "$title" $IDC_LOG)
status=$(probe text "$title" $IDC_STATUS)
folder_text=$(wine_path "$work/library")
printf '%s\n' "$log" >"$work/log.txt"
grep -qxF "修正できませんでした（読み取り専用）: $folder_text\\read-only.mp3" "$work/log.txt" \
  || fail "no log line for the read-only file: $log"
grep -qxF "修正できませんでした（他のプログラムが使用中）: $folder_text\\held.mp3" "$work/log.txt" \
  || fail "no log line for the held file: $log"
summary=$(grep '^完了: ' "$work/log.txt" | tail -n 1)
case "$summary" in
  *"ファイルを確認、"*" ファイルを修正、2 ファイルは修正できませんでした"*) ;;
  *) fail "the summary line does not count two files left unchanged: $summary" ;;
esac
[ "$status" = "${summary%%（*}" ] || fail "the status line '$status' is not the summary '$summary'"
[ "$box" = "$(printf '編集が完了しました\n修正できなかったファイルが 2 件あります（ログを参照してください）')" ] \
  || fail "the 完了 box says '$box'"
xdotool windowactivate --sync "$done_box" 2>/dev/null || true
xdotool key Return
sleep 1
xdotool search --name '^完了$' >/dev/null 2>&1 && fail "the 完了 box did not close on Enter"
# The run kept a journal in %LOCALAPPDATA%\tagfix: tagfix-cli.exe undo --last
# puts the library back as it was.
wine "$cli" undo --last >"$work/undo.log" 2>&1 || fail "undo --last failed: $(cat "$work/undo.log")"
diff -r -x held.mp3 "$work/original" "$work/library" >&2 || fail "undo --last did not put the dialog's run back"
xdotool windowactivate --sync "$window" 2>/dev/null || true

# Larger by 300 x 200 pixels: the log takes all of it, OK keeps its distance
# from the right edge.
read -r _ _ log_w log_h < <(probe rect "$title" $IDC_LOG)
read -r ok_x _ _ _ < <(probe rect "$title" $IDOK)
read -r _ _ win_w win_h < <(probe rect "$title" 0)
xdotool windowsize --sync "$window" $((win_w + 300)) $((win_h + 200)) 2>/dev/null || true
sleep 1
read -r _ _ win_w2 win_h2 < <(probe rect "$title" 0)
read -r _ _ log_w2 log_h2 < <(probe rect "$title" $IDC_LOG)
read -r ok_x2 _ _ _ < <(probe rect "$title" $IDOK)
dw=$((win_w2 - win_w)) dh=$((win_h2 - win_h))
[ "$dw" -gt 100 ] && [ "$dh" -gt 100 ] || fail "the window did not grow ($win_w x $win_h to $win_w2 x $win_h2)"
[ $((log_w2 - log_w)) = "$dw" ] && [ $((log_h2 - log_h)) = "$dh" ] \
  || fail "the log grew by $((log_w2 - log_w)) x $((log_h2 - log_h)), the window by $dw x $dh"
[ $((ok_x2 - ok_x)) = "$dw" ] || fail "OK moved by $((ok_x2 - ok_x)), the window grew by $dw"
shoot larger.png

# 参照 (the focus went back to the box, where Enter was pressed: Shift+Tab
# is 参照), then Escape in the picker: the field keeps its text.
focus=$(probe focus "$title")
[ "$focus" = "$IDC_SUBFOLDERS" ] || fail "the focus is not back on the box after the run: $focus"
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key shift+Tab
focus=$(probe focus "$title")
[ "$focus" = "$IDC_BROWSE" ] || fail "Shift+Tab from the box did not reach 参照: $focus"
xdotool key space
picker=$(timeout 60 xdotool search --sync --name '^修正するMP3ファイルのあるフォルダを選択してください$' | head -n 1) \
  || fail "参照 opened no picker"
sleep 1
shoot picker.png
xdotool windowactivate --sync "$picker" 2>/dev/null || true
xdotool key Escape
sleep 1
[ "$(probe text "$title" $IDC_FOLDER)" = "$folder_text" ] || fail "a cancelled picker changed the field"
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key Escape
wait_gone "Escape did not end the program"

# The next start shows the folder and the ticked box of the last one.
start_dialog
[ "$(probe text "$title" $IDC_FOLDER)" = "$folder_text" ] || fail "the folder was not remembered"
xdotool key Escape
wait_gone "Escape did not end the program"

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
# Given as the argument (as when the folder is dropped on tagfix.exe); the
# box is ticked from the last start.
start_dialog "$(wine_path "$work/large")"
[ "$(probe text "$title" $IDC_FOLDER)" = "$(wine_path "$work/large")" ] || fail "the argument is not in the field"
[ "$(probe focus "$title")" = "$IDC_FOLDER" ] || fail "the focus did not start in the folder field"
xdotool key Return
sleep 1.5
xdotool key Escape
stopped=
for _ in $(seq 1 150); do
  kill -0 "$app" 2>/dev/null || fail "Escape during the run ended the program"
  xdotool search --name '^完了$' >/dev/null 2>&1 && fail "a stopped run showed 完了"
  status=$(probe text "$title" $IDC_STATUS)
  case "$status" in 中止しました:*) stopped=1; break ;; esac
  sleep 0.2
done
[ -n "$stopped" ] || fail "the status line did not say 中止しました: $status"
probe text "$title" $IDC_LOG | grep -q '^中止しました: ' || fail "the log has no line 中止しました"
sleep 1
shoot stopped.png
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key Escape
wait_gone "a second Escape did not end the program"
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

# --help: the usage in a box, and no window; a file: the error box, then the window.
wine "$exe" --help >>"$work/tagfix.log" 2>&1 &
app=$!
pids+=($app)
timeout 30 xdotool search --sync --name "^${title}\$" >/dev/null || fail "--help showed no box"
probe text "$title" $BOX_TEXT | grep -q '^使い方: tagfix.exe \[フォルダ\]' || fail "--help's box has no usage"
xdotool key Return
wait_gone "--help did not end after its box"
wine "$exe" "$(wine_path "$work/library/read-only.mp3")" >>"$work/tagfix.log" 2>&1 &
app=$!
pids+=($app)
timeout 30 xdotool search --sync --name '^エラー$' >/dev/null || fail "a file as the argument showed no error box"
probe text エラー $BOX_TEXT | grep -q 'フォルダではなくファイルが指定されました' || fail "the error box does not say it is a file"
xdotool key Return
window=$(timeout 30 xdotool search --sync --name "^${title}\$" | head -n 1) || fail "no window after the error box"
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key Escape
wait_gone "Escape did not end the program"
echo "dialog smoke test: typed, ticked, Enter: repaired as tagfix-cli.exe repairs, two files left unchanged logged and counted, the warning box; undone by undo --last; resized; the picker cancelled; the folder remembered and given; a long run stopped by Escape kept the window; --help and a file argument"
