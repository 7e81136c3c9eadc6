#!/usr/bin/env bash
# Builds the fuzz programs (clang, libFuzzer, ASan+UBSan) and runs each for a short fixed time
# (QUAVEN_FUZZ_SECONDS, 20 by default), as many at once as there are cores; the whole run stays
# near that time times the number of programs (tests/fuzz/fuzz_*.cpp, among them the inflate
# held to zlib's verdicts) over the cores. Each program seeds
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
# Each program runs on one core, so as many run at once as there are cores
# (QUAVEN_FUZZ_JOBS): every program still gets its whole time, and the stage takes that time
# times the programs over the cores.
parallel="${QUAVEN_FUZZ_JOBS:-$(nproc)}"

fuzz_one() {
  local name="$1" prog="$dir/tests/$1" work="$dir/fuzz-work/$1"
  mkdir -p "$work/corpus"
  rm -f "$work/passed"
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
    touch "$work/passed"
  fi
}

running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

# The results in the programs' order, whatever order they ended in.
status=0
for name in "${targets[@]}"; do
  work="$dir/fuzz-work/$name"
  echo "== $name (${seconds}s) =="
  if [ -f "$work/passed" ]; then
    grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true
  else
    echo "$name failed; the end of its log ($work/log):"
    tail -n 60 "$work/log"
    status=1
  fi
done
exit $status
