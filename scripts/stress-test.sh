#!/usr/bin/env bash
# Runs the whole suite of one tree several times while every core is kept busy by other
# processes: scripts/stress-test.sh [TREE (build/release)] [ROUNDS (5)]. A test that only
# passes on an idle machine fails here. QUAVEN_STRESS_LOAD sets how many busy processes run
# (default: one per core); QUAVEN_STRESS_JOBS sets ctest's -j (default: one per core).
# QUAVEN_STRESS_LABEL runs only the tests of one CTest label (threads: the tests that start
# threads, all a ThreadSanitizer tree labels) and QUAVEN_STRESS_REGEX only the tests whose names
# match it (ctest -R).
set -euo pipefail
cd "$(dirname "$0")/.."
# LeakSanitizer's end-of-process scan reads the dynamic TLS blocks that the ASan runtime tracks
# through __tls_get_addr; with libraries that use dynamic TLS (Mesa's, dlopen'ed by the EGL tests)
# that tracking can hold a stale block, and the scan's tracer then dies with "Tracer caught signal
# 11" after a test has passed (a few runs in a hundred under load). Without the tracking the scan
# still covers every thread's stack, static TLS and the heap.
export ASAN_OPTIONS="${ASAN_OPTIONS:-intercept_tls_get_addr=0}"
# Leaks inside system libraries that the engine cannot give back (tests/lsan.supp says which).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
# As scripts/test.sh runs a ThreadSanitizer tree: halt on the first report, in every process.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}"
tree="${1:-build/release}"
rounds="${2:-5}"
cores="$(nproc)"
load="${QUAVEN_STRESS_LOAD:-$cores}"
jobs="${QUAVEN_STRESS_JOBS:-$cores}"
[ -f "$tree/CTestTestfile.cmake" ] || { echo "no test tree at $tree (build it with scripts/build.sh)" >&2; exit 2; }
select=()
[ -n "${QUAVEN_STRESS_LABEL:-}" ] && select+=(-L "$QUAVEN_STRESS_LABEL")
[ -n "${QUAVEN_STRESS_REGEX:-}" ] && select+=(-R "$QUAVEN_STRESS_REGEX")

pids=()
stop_load() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_load EXIT INT TERM
# Busy loops at normal priority: the suite competes for every core as on a loaded machine.
for _ in $(seq "$load"); do
  sh -c 'while :; do :; done' &
  pids+=("$!")
done
echo "== $load busy processes on $cores cores; ctest -j$jobs${select:+ ${select[*]}} in $tree, $rounds rounds =="

failed=0
for round in $(seq "$rounds"); do
  start=$(date +%s)
  if (cd "$tree" && QUAVEN_PLATFORM=headless ctest -j "$jobs" "${select[@]}" --output-on-failure >"ctest-stress-$round.log" 2>&1); then
    echo "round $round: passed ($(( $(date +%s) - start )) s)"
  else
    echo "round $round: FAILED ($(( $(date +%s) - start )) s); $tree/ctest-stress-$round.log:"
    grep -E '^\s*[0-9]+ - |tests failed' "$tree/ctest-stress-$round.log" || true
    failed=$((failed + 1))
  fi
done
stop_load
echo "== $((rounds - failed)) of $rounds rounds passed =="
[ "$failed" = 0 ]
