#!/usr/bin/env bash
# Unpacks the package into a temporary root and runs what it installed.
# Usage: install_and_run.sh PACKAGE.deb WITH_DIALOG(0|1)
set -euo pipefail
deb=$1
with_dialog=$2

# shellcheck source=SCRIPTDIR/unpack.sh
source "$(dirname "$0")/unpack.sh"
unpack_package "$deb"

cli=$root/usr/bin/tagfix-cli
[ -x "$cli" ] || fail "usr/bin/tagfix-cli is missing"
# A manual page: compressed, titled, and read by man as `man NAME` would.
check_man() {
  local name=$1 title=$2
  local page=$root/usr/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "the manual page of $name is missing"
  gzip -t "$page" || fail "the manual page of $name is not a gzip file"
  zcat "$page" | grep "^\\.TH $title 1" >/dev/null || fail "the manual page of $name has no title"
  # The footer names the program's version, the package's.
  zcat "$page" | grep "^\\.TH $title 1 \"[^\"]*\" \"tagfix $(dpkg-deb -f "$deb" Version)\"" >/dev/null \
    || fail "the manual page of $name names another version: $(zcat "$page" | grep '^\.TH')"
  if command -v man >/dev/null; then
    MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep "^NAME" >/dev/null || fail "man cannot show $name"
  fi
}
check_man tagfix-cli TAGFIX-CLI
[ -f "$root/usr/share/bash-completion/completions/tagfix-cli" ] || fail "the bash completion is missing"
mo=$root/usr/share/locale/ja/LC_MESSAGES/tagfix.mo
[ -f "$mo" ] || fail "the Japanese message catalogue is missing"
if command -v msgunfmt >/dev/null; then
  # Not a pipe into grep -q: under pipefail its early exit would fail the pipe.
  grep -q '^msgstr "フォルダが存在しません"' <(msgunfmt "$mo") || fail "the Japanese catalogue lacks the outcome texts"
fi

# What Debian asks of every package: the copyright file in the machine-readable
# format, under the project's licence, and a changelog whose newest entry is
# this version.
version=$(dpkg-deb -f "$deb" Version)
doc=$root/usr/share/doc/tagfix
[ -f "$doc/copyright" ] || fail "usr/share/doc/tagfix/copyright is missing"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
grep -q '^License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
grep -q '^ Permission is hereby granted' "$doc/copyright" || fail "the copyright file lacks the licence text"
[ -f "$doc/changelog.gz" ] || fail "usr/share/doc/tagfix/changelog.gz is missing"
newest=$(zcat "$doc/changelog.gz" | sed -n '1s/^tagfix (\([^)]*\)).*/\1/p')
[ "$newest" = "$version" ] || fail "the changelog's newest entry is '$newest', the package is $version"

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends || true)
echo "Depends: $depends"
echo "Recommends: $recommends"
case "$depends" in *libc6*) ;; *) fail "Depends lacks libc6" ;; esac
case "$recommends" in *bash-completion*) ;; *) fail "Recommends lacks bash-completion" ;; esac
if [ -e "$root/usr/bin/tagfix" ]; then
  for want in libqt6widgets6 fonts-ipafont-gothic qt6-qpa-plugins; do
    case "$depends" in *"$want"*) ;; *) fail "Depends lacks $want" ;; esac
  done
  for want in qt6-translations-l10n fonts-noto-cjk; do
    case "$recommends" in *"$want"*) ;; *) fail "Recommends lacks $want" ;; esac
  done
  grep -q '^Exec=tagfix %f$' "$root"/usr/share/applications/*.desktop || fail "the desktop entry does not pass %f"
  ls "$root"/usr/share/applications/*.desktop >/dev/null 2>&1 || fail "no desktop entry"
  for entry in "$root"/usr/share/applications/*.desktop; do
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
    fi
    exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | head -n 1)
    [ -x "$root/usr/bin/$(basename "$exec_line")" ] || fail "$(basename "$entry") runs '$exec_line', which the package lacks"
  done
  ls "$root"/usr/share/icons/hicolor/*/apps/* >/dev/null 2>&1 || fail "no icon in the hicolor theme"
  check_man tagfix TAGFIX
elif [ "$with_dialog" = 1 ]; then
  echo "note: the dialog is built but not installed (yet): its files are not checked"
fi

# A tree: a file to repair, one below in a subfolder, one with TYER first.
tree=$work/tree
mkdir -p "$tree/sub"
# ID3v2.3 header, tag size 25 (syncsafe), a TDRC frame of 5 bytes, 10 bytes padding.
tag_tdrc='ID3\003\000\000\000\000\000\031TDRC\000\000\000\005\000\000\0002004\000\000\000\000\000\000\000\000\000\000'
tag_tyer='ID3\003\000\000\000\000\000\031TYER\000\000\000\005\000\000\0002004\000\000\000\000\000\000\000\000\000\000'
printf "$tag_tdrc" >"$tree/a.mp3"
printf "$tag_tdrc" >"$tree/sub/b.mp3"
printf "$tag_tyer" >"$tree/c.mp3"
cp "$tree/a.mp3" "$work/original.mp3"

"$cli" --version | grep -q '^tagfix-cli ' || fail "--version"
out=$(LC_ALL=C "$cli" repair --recursive --journal "$work/journal" "$tree" 2>"$work/err")
expected=$(printf '%s\n' "$tree/a.mp3" "$tree/sub/b.mp3")
[ "$out" = "$expected" ] || fail "repair listed: $out"
[ "$(tail -n 1 "$work/err")" = "tagfix-cli: Editing is complete" ] || fail "no outcome on standard error: $(cat "$work/err")"
# The installed catalogue, found by the installed program, under a Japanese
# locale (where the system has one).
if grep -qix -e ja_JP.utf8 -e ja_JP.UTF-8 <(locale -a 2>/dev/null); then
  err=$(env -u LC_ALL -u LANGUAGE LANG=ja_JP.UTF-8 "$cli" repair "$work/none" 2>&1 >/dev/null || true)
  [ "$err" = "tagfix-cli: $work/none: フォルダが存在しません" ] || fail "no Japanese outcome: $err"
else
  echo "note: no ja_JP.UTF-8 locale here: the Japanese catalogue is not tried"
fi
[ "$(dd if="$tree/a.mp3" bs=1 skip=10 count=4 2>/dev/null)" = TYER ] || fail "a.mp3 was not repaired"
[ "$(stat -c %s "$tree/a.mp3")" = "$(stat -c %s "$work/original.mp3")" ] || fail "the length changed"

"$cli" undo "$work/journal" >/dev/null || fail "undo"
cmp -s "$tree/a.mp3" "$work/original.mp3" || fail "undo did not give back a.mp3"
echo "ok: $(basename "$deb") installs and runs"
