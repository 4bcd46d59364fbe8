#!/usr/bin/env bash
# Ctrl+C (SIGINT), or SIGTERM or SIGHUP (a service manager, `timeout`, a closed terminal), during
# "autotallix scan" on a feeder: the scan is cancelled as a host's cancel is (the pages so far in
# a PDF, the one message "Scan cancelled after N pages", exit status 1). The scripted scanner's
# third page blocks halfway until it is cancelled, and the signal is sent once the device says
# so: the cancel always lands within a page that is being read.
# Usage: ctrl_c_test.sh CLI SCRIPTED_SANE_CONFIG SCRIPTED_SANE_LIBDIR [SIGNAL [SCAN_COMMAND...]]
#   (SIGNAL: INT, the default, TERM or HUP; SCAN_COMMAND: a host's scan that prints what the CLI
#   prints, by default CLI scan; DIR NAME follow)
set -euo pipefail
cli=$1
export SANE_CONFIG_DIR=$2 LD_LIBRARY_PATH=$3${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
signal=${4:-INT}
shift $(($# < 4 ? $# : 4))
[ $# -gt 0 ] || set -- "$cli" scan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export AUTOTALLIX_SETTINGS=$work/settings.db LC_ALL=C
export SCRIPTED_SHEETS=10 SCRIPTED_FAULT=BLOCK@3:read SCRIPTED_LOG=$work/device.log
mkdir -p "$work/out"
"$cli" settings set AutoTallix Defaults AppPath "$work"
"$cli" select-scanner scripted:feeder --source ADF >/dev/null

"$@" "$work/out" Doc >"$work/stdout" 2>"$work/stderr" &
scan=$!
for _ in $(seq 1 1200); do  # a hang guard of two minutes
  grep -qx "read blocks" "$work/device.log" 2>/dev/null && break
  kill -0 "$scan" 2>/dev/null || fail "the scan ended before its third page: $(cat "$work/stderr")"
  sleep 0.1
done
grep -qx "read blocks" "$work/device.log" || { kill "$scan"; fail "the third page never started"; }
kill -"$signal" "$scan"
set +e
wait "$scan"
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status; $(cat "$work/stderr")"
pdf=$work/out/Doc.pdf
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" -eq 2 ] || fail "$pages pages"
grep -qx "Auto Tallix: Scan cancelled after 2 pages" "$work/stderr" || fail "stderr: $(cat "$work/stderr")"
grep -qx "Pages kept in $pdf" "$work/stderr" || fail "stderr: $(cat "$work/stderr")"
if grep -q "Scan error" "$work/stderr"; then fail "a cancel is not a scan error"; fi
grep -qx "read cancelled" "$work/device.log" || fail "the blocked read was not cancelled: $(cat "$work/device.log")"
[ ! -s "$work/stdout" ] || fail "a cancelled scan printed a PDF as its result: $(cat "$work/stdout")"
echo "ok: SIG$signal, $pages pages kept"
