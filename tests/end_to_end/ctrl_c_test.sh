#!/usr/bin/env bash
# Ctrl+C (SIGINT), or SIGTERM or SIGHUP (a service manager, `timeout`, a closed terminal), during
# "autotallix scan" (or a host's scan that prints what the CLI prints) on a slowed test scanner's
# feeder: the scan is cancelled as a host's cancel is (the pages so far in a PDF, the one message
# "Scan cancelled after N pages", exit status 1). The program is stopped while the test looks at
# its TIFF and is sent the signal before it goes on, so the cancel always lands within the batch.
# Usage: ctrl_c_test.sh CLI SANE_CONFIG_DIR [SIGNAL [SCAN_COMMAND...]]
#   SIGNAL: INT, the default, TERM or HUP; SCAN_COMMAND: by default CLI scan (DIR NAME follow)
set -euo pipefail
cli=$1
export SANE_CONFIG_DIR=$2
signal=${3:-INT}
shift $(($# < 3 ? $# : 3))
[ $# -gt 0 ] || set -- "$cli" scan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export AUTOTALLIX_SETTINGS=$work/settings.db LC_ALL=C
mkdir -p "$work/out"
"$cli" settings set AutoTallix Defaults AppPath "$work"
"$cli" select-scanner test:0 --source "Automatic Document Feeder" >/dev/null

"$@" "$work/out" Doc >"$work/stdout" 2>"$work/stderr" &
scan=$!
pages_in_tiff() { tiffinfo "$work/out/Doc.tif" 2>/dev/null | grep -c '^TIFF Directory' || true; }
sent=0
for _ in $(seq 1 1200); do  # a hang guard of two minutes; the scan takes about ten seconds
  kill -STOP "$scan" 2>/dev/null || break
  seen=$(pages_in_tiff)
  if [ "$seen" -ge 1 ]; then
    [ "$seen" -lt 9 ] || { kill -CONT "$scan"; fail "the batch was nearly done before it could be interrupted"; }
    kill -"$signal" "$scan"
    kill -CONT "$scan"
    sent=1
    break
  fi
  kill -CONT "$scan"
  sleep 0.1
done
[ "$sent" -eq 1 ] || fail "no page appeared in the TIFF"
set +e
wait "$scan"
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status; $(cat "$work/stderr")"
pdf=$work/out/Doc.pdf
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" -ge 1 ] && [ "$pages" -lt 10 ] || fail "$pages pages"
counted="$pages pages"; [ "$pages" -eq 1 ] && counted="1 page"
grep -qx "Auto Tallix: Scan cancelled after $counted" "$work/stderr" || fail "stderr: $(cat "$work/stderr")"
grep -qx "Pages kept in $pdf" "$work/stderr" || fail "stderr: $(cat "$work/stderr")"
if grep -q "Scan error" "$work/stderr"; then fail "a cancel is not a scan error"; fi
[ ! -s "$work/stdout" ] || fail "a cancelled scan printed a PDF as its result: $(cat "$work/stdout")"
echo "ok: SIG$signal, $pages pages kept"
