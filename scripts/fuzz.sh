#!/usr/bin/env bash
# Builds the fuzz programs (clang, libFuzzer, ASan+UBSan) and runs each for a short fixed time
# (QUAVEN_FUZZ_SECONDS, 20 by default; the whole run stays near that times the number of programs,
# tests/fuzz/fuzz_*.cpp, among them the inflate held to zlib's verdicts). Each program seeds
# its corpus from our own writers on the first run. Fails when any program finds a crash, a
# leak, undefined behaviour, a slow input or a huge allocation, or does not run at all.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${QUAVEN_FUZZ_SECONDS:-20}"
targets=()
for src in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
if [ "${#targets[@]}" = 0 ]; then echo "no fuzz programs in tests/fuzz" >&2; exit 1; fi
# Only the fuzz programs are built: the test program of this tree is never run.
dir="$PWD/$(QUAVEN_BUILD_TARGETS="${targets[*]}" bash scripts/build.sh fuzz)"
# Undefined behaviour stops the program like a crash instead of scrolling past.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QUAVEN_PLATFORM=headless
status=0
for name in "${targets[@]}"; do
  prog="$dir/tests/$name"
  work="$dir/fuzz-work/$name"
  mkdir -p "$work/corpus"
  echo "== $name (${seconds}s) =="
  # The engine's own error reports go to standard error; closing it for the program keeps the
  # run fast while libFuzzer and the sanitizers still report on their own copy. The outer
  # timeout only catches a program that hangs outside an input (its inputs have -timeout).
  # -entropic=0: libFuzzer's entropic scheduling keeps a frequency per coverage feature and
  # updates it for every input; in programs as large as these that bookkeeping cost more than
  # the inputs (5 to 8 times fewer runs, and no more coverage, in a short run).
  if (cd "$work" && timeout $((seconds + 120)) "$prog" -max_total_time="$seconds" -timeout=10 -entropic=0 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$work/" corpus >"$work/log" 2>&1) &&
     grep -q "^stat::number_of_executed_units" "$work/log"; then
    grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true
  else
    echo "$name failed; the end of its log ($work/log):"
    tail -n 60 "$work/log"
    status=1
  fi
done
exit $status
