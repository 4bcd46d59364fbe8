#!/usr/bin/env bash
# Not run in CI: shows that the tests that drive a SANE back end pass on every run.
#
#   tests/stress/sane-rounds.sh [BUILD_DIR]    30 rounds, each: every SANE-dependent test with
#                                              10 at a time (ctest -j 10), and 10 processes of
#                                              the test scanner's tests side by side
#   tests/stress/sane-rounds.sh --whole        the whole test command twice in a row on a
#                                              clean clone of HEAD (AUTOTALLIX_JOBS applies)
#
# ROUNDS and PARALLEL change the 30 and the 10. Nothing is rerun: a failure or a hang (past
# 120 s) counts, and the output of each failed round is kept under BUILD_DIR/stress.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${ROUNDS:-30}
parallel=${PARALLEL:-10}

if [ "${1:-}" = "--whole" ]; then
  clone=$(mktemp -d)
  trap 'rm -rf "$clone"' EXIT
  git clone -q "$top" "$clone/autotallix"
  (cd "$clone/autotallix" && git checkout -q "$(git -C "$top" rev-parse HEAD)")
  for run in 1 2; do
    start=$(date +%s)
    if (cd "$clone/autotallix" && scripts/test) >"$clone/run$run.log" 2>&1; then result=passed; else result=FAILED; fi
    echo "whole test command, run $run: $result in $(( $(date +%s) - start )) s"
    grep -E "tests passed|tests failed" "$clone/run$run.log"
    if [ "$result" = FAILED ]; then
      cp "$clone/run$run.log" "$top/whole-run$run.log"
      echo "log: $top/whole-run$run.log"
      exit 1
    fi
  done
  exit 0
fi

build=$(cd "${1:-$top/build}" && pwd)
keep=$build/stress
mkdir -p "$keep"
# The tests that open a SANE back end: the test scanner (tests/sane) or the scripted one.
sane_tests='^(SaneJob\.|Cli\.ListsAndSelectsScanners|Scripted|Overlap|ScanJob\.ACancelWhile|CliScan\.|SetupDialogTest\.(ATestScan|SelectScanner)|c_host_cancels|cli_ctrl_c|cli_sig|python_module$)'
count=$(cd "$build" && ctest -N -R "$sane_tests" | awk '/^Total Tests:/ {print $3}')
echo "$count SANE-dependent tests, $rounds rounds, $parallel at a time"

failed_rounds=0
side_by_side_failures=0
slowest=0
for round in $(seq 1 "$rounds"); do
  start=$(date +%s)
  log=$keep/round$round.log
  if ! (cd "$build" && ctest -j "$parallel" -R "$sane_tests" --timeout 120 --output-on-failure) >"$log" 2>&1; then
    failed_rounds=$((failed_rounds + 1))
    echo "round $round: $(grep -E '^[0-9]+% tests passed' "$log")"
    grep -E '\*\*\*|Failed|Timeout' "$log" | grep -E '^ *[0-9]+ - ' || true
  else
    rm -f "$log"
  fi
  # The test scanner's tests as the hang was seen: ten processes side by side.
  pids=()
  for copy in $(seq 1 "$parallel"); do
    (cd "$build" && timeout 120 env SANE_CONFIG_DIR="$top/tests/sane" bin/acquisition_sane_test \
      --gtest_filter='SaneJob.*' >"$keep/side$round.$copy.log" 2>&1) &
    pids+=($!)
  done
  for copy in $(seq 1 "$parallel"); do
    if wait "${pids[$((copy - 1))]}"; then
      rm -f "$keep/side$round.$copy.log"
    else
      side_by_side_failures=$((side_by_side_failures + 1))
      echo "round $round: side-by-side copy $copy failed or hung (see $keep/side$round.$copy.log)"
    fi
  done
  took=$(( $(date +%s) - start ))
  [ "$took" -gt "$slowest" ] && slowest=$took
done
echo "rounds: $rounds; rounds with a failed test: $failed_rounds; side-by-side processes: $((rounds * parallel)), failed or hung: $side_by_side_failures; slowest round: $slowest s"
[ "$failed_rounds" -eq 0 ] && [ "$side_by_side_failures" -eq 0 ]
