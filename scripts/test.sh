#!/usr/bin/env bash
# Installs what is needed, builds a Release tree and an AddressSanitizer+UBSan tree and runs
# every test in both with CTest, then builds the ThreadSanitizer tree (a test program of the
# threaded tests' files and the programs they start) and runs in it the tests that start threads
# (CTest label "threads"), each stopped at its first race report. Set QUAVEN_SKIP_DEPS=1 to skip
# the package install.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUAVEN_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
# LeakSanitizer's end-of-process scan reads the dynamic TLS blocks that the ASan runtime tracks
# through __tls_get_addr; with libraries that use dynamic TLS (Mesa's, dlopen'ed by the EGL tests)
# that tracking can hold a stale block, and the scan's tracer then dies with "Tracer caught signal
# 11" after a test has passed (a few runs in a hundred under load). Without the tracking the scan
# still covers every thread's stack, static TLS and the heap.
export ASAN_OPTIONS="${ASAN_OPTIONS:-intercept_tls_get_addr=0}"
# Leaks inside system libraries that the engine cannot give back (tests/lsan.supp says which).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
jobs="$(nproc)"
status=0
logs=()
for kind in release asan tsan; do
  select=()
  if [ "$kind" = tsan ]; then
    # Only the program holding the threaded tests' files and the programs they start are
    # built: on CI's 2 cores the whole test program would not fit in its time.
    dir="$(QUAVEN_BUILD_TARGETS="quaven_thread_tests quaven qpack" bash scripts/build.sh tsan)"
    select=(-L threads)
    # The same options as scripts/tsan.sh: halt on the first report, here and in every engine
    # process a test starts.
    export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
  else
    dir="$(bash scripts/build.sh "$kind")"
  fi
  echo "== tests: $kind${select:+ (${select[*]})} =="
  log="$(cd "$dir" && pwd)/ctest-output.log"  # ctest runs in $dir, and tee with it
  if ! (cd "$dir" && QUAVEN_PLATFORM=headless ctest --output-on-failure -j "$jobs" "${select[@]}" 2>&1 | tee "$log";
        exit "${PIPESTATUS[0]}"); then
    status=1
    logs+=("$log")
  fi
done
if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null; then
  # 12 s a program (fuzz.sh's own default is 20): what keeps the whole run under an hour on a
  # 2-core machine, and still thousands of inputs for most programs.
  echo "== fuzz (short fixed time) =="
  QUAVEN_FUZZ_SECONDS="${QUAVEN_FUZZ_SECONDS:-12}" bash scripts/fuzz.sh || status=1
fi
# A CI log may be cut to its end, so the failed tests are shown again last, each with its own
# output as CTest printed it (up to 80 lines), not only where they happened far above.
for log in "${logs[@]}"; do
  echo "== failed tests in $(dirname "$log") =="
  awk '/^[0-9]+\/[0-9]+ Test.*\*\*\*(Failed|Exception|Timeout)/ {show=1; n=0}
       show && (/^ *Start +[0-9]+:/ || (/^[0-9]+\/[0-9]+ Test/ && n>0)) {show=0}
       show && n<80 {print; n++}' "$log"
  sed -n '/^The following tests FAILED/,$p' "$log"
done
exit $status
