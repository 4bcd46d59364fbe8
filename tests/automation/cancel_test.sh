#!/usr/bin/env bash
# A 10-page feeder scan on the SANE test scanner, cancelled from a second thread of a C host at
# page 3, with filing into an embedded library asked for: the pages so far are in the PDF, one
# message "Scan cancelled after N pages" and no "Scan error", status 1, nothing filed.
# Usage: cancel_test.sh CLI LIBRARY_TOOL C_CANCEL_HOST SANE_CONFIG_DIR
set -euo pipefail
cli=$1 tool=$2 host=$3
export SANE_CONFIG_DIR=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export AUTOTALLIX_SETTINGS=$work/settings.db
mkdir -p "$work/out"
"$cli" settings set AutoTallix Defaults AppPath "$work"
"$cli" select-scanner test:0 --source "Automatic Document Feeder" >/dev/null
"$tool" create-embedded Tallix "$work/library" >/dev/null
"$cli" settings set AutoTallix Defaults AddToApplication 1
"$cli" settings set AutoTallix Defaults AddToTallix True

out=$("$host" "$work/out" 3) || fail "the C host: $out"
pdf=$(echo "$out" | sed -n 2p)
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" -ge 3 ] && [ "$pages" -lt 10 ] || fail "$pages pages in $pdf"
qpdf --check "$pdf" >/dev/null || fail "qpdf --check $pdf"
log=$(tr -d '\r' <"$work/AutoTallix.log")
grep -q "	Scan cancelled after $pages pages\$" <<<"$log" || fail "no cancel message for $pages pages: $log"
if grep -q "Scan error" <<<"$log"; then fail "a cancel is not a scan error: $log"; fi
filed=$(find "$work/library" -iname '*RR.pdf')
[ -z "$filed" ] || fail "a cancelled scan was filed: $filed"
[ ! -e "$work/out/Cancelled.tif" ] || fail "the TIFF was left beside the PDF"
echo "ok: $out"
