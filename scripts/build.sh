#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [release|asan|tsan|fuzz]. Prints the tree's
# path. The tsan tree builds only the test program and the programs the tests start.
# The release and asan trees treat compiler warnings as errors; the tsan and fuzz trees do not.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build/release; flags=(-DCMAKE_BUILD_TYPE=Release -DQUAVEN_WERROR=ON) ;;
  asan)    dir=build/asan;    flags=(-DCMAKE_BUILD_TYPE=Debug -DQUAVEN_SANITIZE=ON -DQUAVEN_BUILD_BENCH=OFF
                                   -DQUAVEN_WERROR=ON) ;;
  # Not warnings as errors: GCC's bounds warnings misfire on the instrumented standard library,
  # and the release and asan trees check the same code's warnings.
  tsan)    dir=build/tsan;    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVEN_TSAN=ON -DQUAVEN_BUILD_BENCH=OFF
                                   -DQUAVEN_WERROR=OFF)
           : "${QUAVEN_BUILD_TARGETS:=quaven_thread_tests quaven qpack}" ;;
  fuzz)    dir=build/fuzz;    flags=(-DCMAKE_BUILD_TYPE=Debug -DQUAVEN_BUILD_FUZZ=ON -DQUAVEN_BUILD_BENCH=OFF
                                   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
# A compiler cache, where one is installed, keeps rebuilds across trees and checkouts short.
if command -v ccache >/dev/null; then flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
# QUAVEN_BUILD_TARGETS (space-separated) builds only those targets.
if [ -n "${QUAVEN_BUILD_TARGETS:-}" ]; then
  read -r -a only <<<"$QUAVEN_BUILD_TARGETS"
  cmake --build "$dir" -j "${QUAVEN_JOBS:-$(nproc)}" --target "${only[@]}" >&2
else
  cmake --build "$dir" -j "${QUAVEN_JOBS:-$(nproc)}" >&2
fi
echo "$dir"
