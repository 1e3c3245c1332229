#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, apt-get, sudo and id
# on PATH: silent and untouched when everything is there, --dry-run names what
# is missing and installs nothing, a real run installs just that (through sudo
# only when not root). Usage: install_deps_test.sh SCRIPT
set -euo pipefail
script=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
calls=$work/calls
# dpkg-query -W -f='${Status}' NAME: "installed" for the names in INSTALLED.
cat >"$bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
name=${!#}
case " $INSTALLED " in *" $name "*) printf 'install ok installed' ;; *) exit 1 ;; esac
STUB
cat >"$bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$CALLS"
STUB
cat >"$bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo" >>"$CALLS"
exec "$@"
STUB
cat >"$bin/id" <<'STUB'
#!/usr/bin/env bash
echo "$UID_SEEN"
STUB
# The Windows group's Japanese locale: present here, so that only packages
# are at stake (and the test never generates a locale on the machine).
cat >"$bin/locale" <<'STUB'
#!/usr/bin/env bash
printf 'C\nC.utf8\nja_JP.utf8\nPOSIX\n'
STUB
cat >"$bin/localedef" <<'STUB'
#!/usr/bin/env bash
echo "localedef $*" >>"$CALLS"
STUB
chmod +x "$bin"/*

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the script with INSTALLED=$1 and uid $2; sets out, err, status, made.
run() {
  local installed=$1 uid=$2; shift 2
  : >"$calls"
  status=0
  out=$(PATH="$bin:$PATH" INSTALLED="$installed" UID_SEEN="$uid" CALLS="$calls" \
        bash "$script" "$@" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  made=$(cat "$calls")
}

# Every package of every group, as the dry run names them on a bare machine.
run "" 1000 --dry-run all
[ "$status" -eq 0 ] || fail "--dry-run all on a bare machine: exit $status"
[ -z "$made" ] || fail "--dry-run all called: $made"
everything=${out#install-deps: would install }
for p in cmake g++ make qt6-base-dev lintian appstream clang; do
  case " $everything " in *" $p "*) ;; *) fail "--dry-run all does not name $p: $out" ;; esac
done
[ "$(tr ' ' '\n' <<<"$everything" | sort | uniq -d)" = "" ] || fail "a package is named twice: $everything"

for flag in --dry-run ""; do
  run "$everything" 1000 $flag all
  if [ "$status" -ne 0 ] || [ -n "$out$err$made" ]; then
    fail "everything present ($flag): exit $status, out '$out', err '$err', calls '$made'"
  fi
done

without_package=$(tr ' ' '\n' <<<"$everything" | grep -v -x -e lintian -e appstream | tr '\n' ' ')
run "$without_package" 1000 --dry-run build app package
[ "$status" -eq 0 ] || fail "--dry-run with two missing: exit $status"
[ "$out" = "install-deps: would install lintian appstream" ] || fail "--dry-run named: '$out'"
[ -z "$made" ] || fail "--dry-run called: $made"

run "$without_package" 1000 build
if [ "$status" -ne 0 ] || [ -n "$out$err$made" ]; then fail "the build group, present, was not left alone"; fi

run "$without_package" 1000 package
expected=$(printf '%s\n' sudo "apt-get update -qq" sudo \
  "apt-get install -y -qq --no-install-recommends lintian appstream")
[ "$made" = "$expected" ] || fail "as a user, installed with: $made"
[ "$err" = "install-deps: installing lintian appstream" ] || fail "as a user, said: '$err'"

run "$without_package" 0 package
expected=$(printf '%s\n' "apt-get update -qq" "apt-get install -y -qq --no-install-recommends lintian appstream")
[ "$made" = "$expected" ] || fail "as root, installed with: $made"

for bad in nosuchgroup --nosuchflag; do
  run "" 1000 "$bad"
  if [ "$status" -ne 2 ] || [ -n "$made" ]; then fail "'$bad': exit $status, calls '$made'"; fi
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: install-deps"
