#!/usr/bin/env bash
# The bash completion of autotallix on the SANE test scanner: device names with their colons
# (bash hands them over in pieces), a device's sources after --source, folders on the way to a
# file argument. COMP_WORDS is split as bash splits it, at the colons of COMP_WORDBREAKS.
# Usage: completion_test.sh COMPLETION_FILE CLI_FOLDER SANE_CONFIG_DIR
set -uo pipefail
source "$1"
export PATH=$(realpath "$2"):$PATH SANE_CONFIG_DIR=$(realpath "$3") LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export AUTOTALLIX_SETTINGS=$work/settings.db
mkdir -p "$work/scans/inner"
: >"$work/scans/Doc.pdf"
: >"$work/scans/notes.txt"
cd "$work"
autotallix select-scanner test:1 --source Flatbed >/dev/null || exit 1

failures=0
# expect "LINE" "REPLIES" WORD... : the words as bash splits the line; REPLIES sorted, one a line.
expect() {
  local line=$1 want=$2
  shift 2
  COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
  _autotallix
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
  if [ "$got" != "$want" ]; then
    echo "FAIL: \"$line\": got [$got], want [$want]" >&2
    failures=$((failures + 1))
  fi
}

expect "autotallix select-scanner te" $'test:0\ntest:1' autotallix select-scanner te
# "test:" is "test" and ":"; bash replaces the last piece only, so the replies start after it.
expect "autotallix select-scanner test:" $'0\n1' autotallix select-scanner test :
expect "autotallix select-scanner test:1" "1" autotallix select-scanner test : 1
expect "autotallix settings set AutoTallix Defaults ScannerDevice test:" $'0\n1' \
  autotallix settings set AutoTallix Defaults ScannerDevice test :
expect "autotallix select-scanner test:0 --source " $'Automatic\\ Document\\ Feeder\nFlatbed' \
  autotallix select-scanner test : 0 --source ""
expect "autotallix select-scanner test:0 --source Au" 'Automatic\ Document\ Feeder' \
  autotallix select-scanner test : 0 --source Au
# Without a device, the sources of the chosen one.
expect "autotallix select-scanner --source F" "Flatbed" autotallix select-scanner --source F
expect "autotallix stamp scans/" $'scans/Doc.pdf\nscans/inner' autotallix stamp scans/
expect "autotallix scan scans/" "scans/inner" autotallix scan scans/
[ "$failures" -eq 0 ] && echo ok
