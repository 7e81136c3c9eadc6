#!/usr/bin/env bash
# Builds the ThreadSanitizer tree (the test program and the programs the tests start) and runs
# the whole suite in it, stopping a test at its first race report, in the test program and in
# every engine process a test starts. Extra arguments go to ctest (for example -R Sound).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$(bash scripts/build.sh tsan)"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
cd "$dir" && QUAVEN_PLATFORM=headless ctest --output-on-failure -j "${QUAVEN_TEST_JOBS:-$(nproc)}" "$@"
