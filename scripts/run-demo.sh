#!/usr/bin/env bash
# Installs what is needed, builds the engine and runs it on the bundled demo game: in a window
# when a display exists, headless otherwise. Set QUAVEN_SKIP_DEPS=1 to skip the package install.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUAVEN_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
dir="$(bash scripts/build.sh release)"
game="$dir/demo/game"
if [ ! -d "$game" ]; then
  # No demo game is built yet: run on an empty game folder, which ends with the open-source
  # notice as a game folder without a project does (report 100000, "License Information").
  echo "run-demo: no demo game is built yet; starting on an empty game folder" >&2
  game="$dir/empty-game"
  mkdir -p "$game"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export QUAVEN_PLATFORM="${QUAVEN_PLATFORM:-headless}"
  export QUAVEN_MAX_FRAMES="${QUAVEN_MAX_FRAMES:-600}"
fi
QUAVEN_GAME_DIR="$game" exec "$dir/quaven" "$@"
