#!/usr/bin/env bash
# Installs what is needed, builds a Release tree and an AddressSanitizer+UBSan tree, and runs
# every test in both with CTest. Set QUAVEN_SKIP_DEPS=1 to skip the package install.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUAVEN_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
jobs="$(nproc)"
status=0
for kind in release asan; do
  dir="$(bash scripts/build.sh "$kind")"
  echo "== tests: $kind =="
  (cd "$dir" && QUAVEN_PLATFORM=headless ctest --output-on-failure -j "$jobs") || status=1
done
if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null; then
  echo "== fuzz (short fixed time) =="
  bash scripts/fuzz.sh || status=1
fi
exit $status
