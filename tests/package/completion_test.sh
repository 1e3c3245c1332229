#!/usr/bin/env bash
# The bash completion offers the subcommands and each one's options.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -euo pipefail
# shellcheck source=/dev/null
source "$1"

complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _tagfix_cli
  echo "${COMPREPLY[*]}"
}

fail=0
check() {
  local expected=$1; shift
  local got
  got=$(complete_line "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$*' completes to '$got', not '$expected'" >&2
    fail=1
  fi
}

check "repair" tagfix-cli rep
check "undo" tagfix-cli u
check "--keep-mtime" tagfix-cli repair --keep
check "--dry-run" tagfix-cli repair -r --dry
check "0 1 2" tagfix-cli inspect --level ""
check "--version" tagfix-cli undo --v
check "--follow-symlinks" tagfix-cli repair -r --fol
exit $fail
