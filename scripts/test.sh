#!/usr/bin/env bash
# Installs what is needed, builds a Release tree and an AddressSanitizer+UBSan tree, and runs
# every test in both with CTest. Set QUAVEN_SKIP_DEPS=1 to skip the package install.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUAVEN_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
jobs="$(nproc)"
status=0
logs=()
for kind in release asan; do
  dir="$(bash scripts/build.sh "$kind")"
  echo "== tests: $kind =="
  log="$dir/ctest-output.log"
  if ! (cd "$dir" && QUAVEN_PLATFORM=headless ctest --output-on-failure -j "$jobs" 2>&1 | tee "$log";
        exit "${PIPESTATUS[0]}"); then
    status=1
    logs+=("$log")
  fi
done
if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null; then
  echo "== fuzz (short fixed time) =="
  bash scripts/fuzz.sh || status=1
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
