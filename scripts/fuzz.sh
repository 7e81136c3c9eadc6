#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer) and runs every fuzz_ program for a short fixed time
# each (QUAVEN_FUZZ_SECONDS, 20 by default). Fails when any of them finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${QUAVEN_FUZZ_SECONDS:-20}"
dir="$PWD/$(bash scripts/build.sh fuzz)"
status=0
found=0
for prog in "$dir"/tests/fuzz_*; do
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  found=1
  name="$(basename "$prog")"
  work="$dir/fuzz-work/$name"
  mkdir -p "$work/corpus"
  echo "== $name (${seconds}s) =="
  if (cd "$work" && "$prog" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 corpus >"$work/log" 2>&1); then
    grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true
  else
    echo "$name failed; the end of its log ($work/log):"
    tail -n 60 "$work/log"
    status=1
  fi
done
if [ "$found" = 0 ]; then echo "no fuzz programs in $dir/tests" >&2; exit 1; fi
exit $status
