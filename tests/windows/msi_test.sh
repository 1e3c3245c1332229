#!/usr/bin/env bash
# The installer under Wine, in a prefix and a home of their own, as a user
# installs it: msiexec /i quietly, then the programs, the Start-menu shortcut
# with the dialog's caption, the Explorer entries, the Apps list; the
# shortcut's target started with a folder on a display of its own (Xvfb,
# openbox) and seen in a screenshot; an upgrade that replaces the older
# version; the PATH feature; msiexec /x leaving nothing behind.
# Usage: msi_test.sh TAGFIX.msi SOURCE_DIR STAGE DIALOG_PROBE_EXE [SCREENSHOT.png]
set -euo pipefail
msi=$(realpath "$1") source_dir=$2 stage=$(realpath "$3") probe=$4 screenshot=${5:-}
IDC_FOLDER=1000
caption='Kavio MP3 Player ID3タグ修正ツール'

. "$source_dir/tests/windows/display.sh"
start_test_work msi "msi test"
# Wine's menu builder would write desktop entries into the home: a home of
# the test's own (and no menu builder in the prefix).
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
start_display_and_prefix

winvar() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null; }
reg_value() {  # KEY [NAME]: the value's data, empty where there is none
  local out
  # reg writes to a pipe in the console's code page (932 here).
  if [ -n "${2:-}" ]; then out=$(wine reg query "$1" /v "$2" 2>/dev/null | iconv -f CP932 -t UTF-8 -c | tr -d '\r') || return 0
  else out=$(wine reg query "$1" /ve 2>/dev/null | iconv -f CP932 -t UTF-8 -c | tr -d '\r') || return 0; fi
  printf '%s\n' "$out" | sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' | head -n 1
}
apps() { wine uninstaller --list 2>/dev/null | iconv -f CP932 -t UTF-8 -c | tr -d "\r"; }  # the console code page to a pipe

local_app_data=$(winvar LOCALAPPDATA)
install_dir="$local_app_data\\Programs\\tagfix"
install_unix=$(unix "$install_dir")
programs_unix=$(unix "$(winvar APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
shortcut="$programs_unix/$caption.lnk"
[ -n "$install_unix" ] || fail "no LOCALAPPDATA in the prefix"

# Install, quietly, as the user (no administrator asked for).
wine msiexec /i "$msi" /qn >"$work/install.log" 2>&1 || fail "msiexec /i failed: $(cat "$work/install.log")"
wineserver -w 2>/dev/null || true
for f in tagfix.exe tagfix-cli.exe README.txt LICENSE; do
  [ -f "$install_unix/$f" ] || fail "$install_dir\\$f is not installed"
  cmp -s "$install_unix/$f" "$stage/$f" || fail "$f installed is not the packaged one"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut named '$caption': $(ls "$programs_unix")"
# The shortcut's target: the installed dialog (the .lnk holds its path).
grep -qa "tagfix.exe" "$shortcut" || fail "the shortcut does not point at tagfix.exe"
apps | grep -qF "$caption" || fail "the Apps list has no '$caption': $(apps)"

# Explorer's entries on a folder and on a folder's background.
for where in 'Directory\shell' 'Directory\Background\shell'; do
  key="HKCU\\Software\\Classes\\$where\\tagfix"
  [ "$(reg_value "$key")" = "${caption}で開く" ] || fail "$key: '$(reg_value "$key")'"
done
folder_command=$(reg_value 'HKCU\Software\Classes\Directory\shell\tagfix\command')
[ "$folder_command" = "\"$install_dir\\tagfix.exe\" \"%1\"" ] || fail "folder command: $folder_command"
background_command=$(reg_value 'HKCU\Software\Classes\Directory\Background\shell\tagfix\command')
[ "$background_command" = "\"$install_dir\\tagfix.exe\" \"%V\"" ] || fail "background command: $background_command"
[ -z "$(reg_value 'HKCU\Environment' PATH)" ] || fail "PATH set without the OnPath feature"

# The command Explorer runs for a folder: the installed dialog with it.
mkdir -p "$work/library"
folder_win="Z:${work//\//\\}\\library"
run_command="${folder_command//%1/$folder_win}"
(eval "wine $(printf '%s' "$run_command" | sed 's/\\/\\\\/g')" >"$work/dialog.log" 2>&1 &)
window=""
for _ in $(seq 1 60); do
  window=$(xdotool search --name "^$caption\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || fail "the installed tagfix.exe showed no window titled '$caption'"
sleep 1
if [ -n "$screenshot" ]; then import -window root "$screenshot" 2>/dev/null || true; fi
field=$(wine "$probe" text "$caption" $IDC_FOLDER 2>/dev/null | tr -d '\r')
[ "$field" = "$folder_win" ] || fail "the dialog's field holds '$field', not the folder '$folder_win'"
xdotool windowactivate --sync "$window" key Escape 2>/dev/null || true
for _ in $(seq 1 20); do
  xdotool search --name "^$caption\$" >/dev/null 2>&1 || break
  sleep 0.5
done
wineserver -w 2>/dev/null || true

# An upgrade: a later version of the same product replaces this one.
"$source_dir/packaging/windows/build-msi" "$stage" "$source_dir/app/win32/tagfix.ico" 1.0.1.0 "$work/later.msi"
wine msiexec /i "$work/later.msi" /qn >"$work/upgrade.log" 2>&1 || fail "the upgrade failed: $(cat "$work/upgrade.log")"
wineserver -w 2>/dev/null || true
[ "$(apps | grep -cF "$caption")" = 1 ] || fail "after the upgrade the Apps list holds: $(apps)"
[ -f "$install_unix/tagfix.exe" ] || fail "the upgrade left no tagfix.exe"

# The PATH feature, asked for: tagfix-cli runs by its name alone.
wine msiexec /i "$work/later.msi" ADDLOCAL=ALL /qn >"$work/path.log" 2>&1 || fail "ADDLOCAL=ALL failed"
wineserver -w 2>/dev/null || true
path_value=$(reg_value 'HKCU\Environment' PATH)
case "$path_value" in *"$install_dir"*) ;; *) fail "the user's PATH lacks the folder: '$path_value'" ;; esac

# Removal leaves nothing behind: files, folder, shortcut, keys, PATH, entry.
wine msiexec /x "$work/later.msi" /qn >"$work/remove.log" 2>&1 || fail "msiexec /x failed: $(cat "$work/remove.log")"
wineserver -w 2>/dev/null || true
[ ! -e "$install_unix" ] || fail "left behind: $(ls -A "$install_unix")"
[ ! -e "$(dirname "$install_unix")" ] || [ -n "$(ls -A "$(dirname "$install_unix")")" ] ||
  fail "left behind: an empty $local_app_data\\Programs"
[ ! -e "$shortcut" ] || fail "the shortcut is left behind"
for key in 'HKCU\Software\Classes\Directory\shell\tagfix' 'HKCU\Software\Classes\Directory\Background\shell\tagfix'; do
  ! wine reg query "$key" >/dev/null 2>&1 || fail "$key is left behind"
done
# The installer's own values; the dialog's remembered folder beside them is
# the user's and stays.
for name in InstallDir OnPath Programs StartMenu; do
  ! wine reg query 'HKCU\Software\tagfix' /v "$name" >/dev/null 2>&1 || fail "HKCU\Software\tagfix $name is left behind"
done
case "$(reg_value 'HKCU\Environment' PATH)" in *"$install_dir"*) fail "PATH still holds the folder" ;; esac
! apps | grep -qF "$caption" || fail "the Apps list still holds '$caption'"
echo "msi test: installed per user under $install_dir with the shortcut '$caption', the Explorer entries and the Apps entry; the dialog started from the folder command; upgraded to 1.0.1.0; PATH with ADDLOCAL=ALL; removed without a trace"
