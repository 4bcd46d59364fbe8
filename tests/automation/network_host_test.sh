#!/usr/bin/env bash
# A C host scans from a shared scanner: saned on 127.0.0.1 serving the SANE test scanner, reached
# through SANE's net back end. The host kills saned at page 2 of a 10-page feeder batch: the
# host's process lives on, the call completes with status 1, the pages so far are in the PDF and
# the run log says the scanner stopped after them.
#
# This net back end always connects to port 6566, so the test runs in a network namespace of its
# own; where none can be made, it says why and is skipped (exit 77).
# Usage: network_host_test.sh CLI C_NETWORK_HOST SANE_TEST_CONF
set -euo pipefail
if [ -z "${AUTOTALLIX_PRIVATE_NETWORK:-}" ]; then
  if ! why=$(unshare --net true 2>&1); then
    echo "SKIP: no network namespace of its own can be made here (unshare --net: $why):" \
         "saned would need port 6566 of the machine's own 127.0.0.1"
    exit 77
  fi
  exec unshare --net env AUTOTALLIX_PRIVATE_NETWORK=1 "$0" "$@"
fi
cli=$1 host=$2 testconf=$3
ip link set lo up
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill -KILL -- "-$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/served" "$work/client" "$work/out"
echo test >"$work/served/dll.conf"
echo 127.0.0.1 >"$work/served/saned.conf"
# Pages that take a few tenths of a second, as over a real network.
grep -v -e '^read-limit' -e '^read-delay' "$testconf" >"$work/served/test.conf"
printf 'read-limit true\nread-limit-size 65536\nread-delay true\nread-delay-duration 4000\n' >>"$work/served/test.conf"
echo net >"$work/client/dll.conf"
printf 'connect_timeout = 5\n127.0.0.1\n' >"$work/client/net.conf"

SANE_CONFIG_DIR=$work/served setsid saned -l -b 127.0.0.1 -p 6566 </dev/null >/dev/null 2>&1 &
server=$!
for _ in $(seq 300); do
  if (exec 3<>/dev/tcp/127.0.0.1/6566) 2>/dev/null; then break; fi
  sleep 0.05
done

export SANE_CONFIG_DIR=$work/client AUTOTALLIX_SETTINGS=$work/settings.db
"$cli" settings set AutoTallix Defaults AppPath "$work"
"$cli" settings set AutoTallix Defaults ScanTimeout 2
"$cli" select-scanner net:127.0.0.1:test:0 --source "Automatic Document Feeder" >/dev/null

set +e
out=$("$host" "$work/out" 2 "$server")
rc=$?
set -e
[ "$rc" -lt 128 ] || fail "the host was killed by signal $((rc - 128))"
[ "$rc" -eq 0 ] || fail "the C host: exit $rc: $out"
pdf=$(echo "$out" | sed -n 2p)
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" -ge 2 ] && [ "$pages" -lt 10 ] || fail "$pages pages in $pdf"
qpdf --check "$pdf" >/dev/null || fail "qpdf --check $pdf"
log=$(tr -d '\r' <"$work/AutoTallix.log")
grep -q "	The scanner stopped after $pages pages: " <<<"$log" || fail "no message for $pages pages: $log"
echo "ok: $out"
