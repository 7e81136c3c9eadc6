#!/usr/bin/env bash
# Installs what is needed, builds the engine, its movie module and the demo game (nothing else)
# and runs the engine on the demo: in a window when a display exists; headless otherwise, for
# 600 frames, leaving the demo's last frame as a PNG file to look at. Set QUAVEN_SKIP_DEPS=1 to
# skip the package install.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUAVEN_SKIP_DEPS:-0}" != 1 ]; then bash scripts/deps.sh; fi
dir="$(QUAVEN_BUILD_TARGETS="quaven quaven_movie demo_game" bash scripts/build.sh release)"
game="$dir/demo/game"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  QUAVEN_GAME_DIR="$game" exec "$dir/quaven" "$@"
fi
shot="${QUAVEN_SCREENSHOT:-$PWD/$dir/demo-last-frame.png}"
if [ -z "${QUAVEN_SCREENSHOT:-}" ]; then rm -f "$shot"; fi  # no picture of an earlier run is shown as this one's
status=0
QUAVEN_GAME_DIR="$game" QUAVEN_PLATFORM="${QUAVEN_PLATFORM:-headless}" QUAVEN_MAX_FRAMES="${QUAVEN_MAX_FRAMES:-600}" \
  QUAVEN_SCREENSHOT="$shot" "$dir/quaven" "$@" || status=$?
if [ -s "$shot" ]; then echo "run-demo: no display; the demo's last frame is in $shot" >&2; fi
exit "$status"
