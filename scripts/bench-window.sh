#!/usr/bin/env bash
# What a real window costs: the same scenes run headless and in an SDL window on a virtual X
# server (Xvfb, no GPU), alternately, and each figure is printed beside its headless one.
#   CPU per presented frame of a 1280 x 720 cross-fade (ten fades of 32 frames; the CPU of a
#     two-frame run of the same game is taken off, so start-up is not counted), with the X
#     server's own CPU for the same frames beside it;
#   start to first frame: from the start of the process to its first picture handed to the
#     window (QUAVEN_FIRST_FRAME_FILE), for a still 640 x 480 scene (one picture) and for the
#     demo game (whose first picture is its opening movie's);
#   peak memory (maximum resident set) of the still scene's first 30 frames and of a whole run
#     of the demo game (which loads FFmpeg for its opening movie);
#   a one-frame run of the still scene (QUAVEN_MAX_FRAMES=1): start to first frame and the CPU
#     of the whole run, beside /bin/true started through the same launcher.
# Usage: scripts/bench-window.sh [BUILD_TREE] [REPETITIONS]   (default build/release, 3)
# QUAVEN_PRESENT=renderer in the environment measures SDL's texture presentation instead.
set -euo pipefail
tree=${1:-build/release}
reps=${2:-3}
source "$(dirname "$0")/bench-common.sh"

# A one-colour 24-bit BMP, 1280 x 720 unless a size is given (the engine's BMP decoder reads it
# like any picture).
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
bmp() {
    local w=${3:-1280} h=${4:-720}
    local bytes=$((w * h * 3))
    { printf 'BM'; printf "$(le32 $((bytes + 54)))$(le32 0)$(le32 54)$(le32 40)$(le32 "$w")$(le32 "$h")"
      printf '\x01\x00\x18\x00'; printf "$(le32 0)$(le32 "$bytes")$(le32 2835)$(le32 2835)$(le32 0)$(le32 0)"
      head -c "$bytes" /dev/zero | tr '\0' "$2"; } > "$1"
}
mkdir -p "$work/fade/stage" "$work/fade/game"
bmp "$work/fade/stage/a.bmp" '\100'
bmp "$work/fade/stage/b.bmp" '\300'
cat > "$work/fade/main.qvs" <<'EOF'
project width=1280, height=720, title="bench-fade", visible=1
SYSTEM_START:
framerate skip=0
layer path="a", image="a", order=1
layer path="b", image="b", order=2, opacity=0
loop
  loop 32
    layer path="b", opacity+=8
    wait frames=1
  endloop
  loop 32
    layer path="b", opacity-=8
    wait frames=1
  endloop
endloop
EOF
"$qvasm" "$work/fade/main.qvs" "$work/fade/stage"
"$qpack" pack "$work/fade/stage" "$work/fade/game/data.qpf" >/dev/null
fade="$work/fade/game"
# A still 640 x 480 scene: one picture, then nothing changes.
mkdir -p "$work/still/stage" "$work/still/game"
bmp "$work/still/stage/a.bmp" '\150' 640 480
cat > "$work/still/main.qvs" <<'EOF'
project width=640, height=480, title="bench-still", visible=1
SYSTEM_START:
layer path="a", image="a", order=1
loop
  wait frames=1
endloop
EOF
"$qvasm" "$work/still/main.qvs" "$work/still/stage"
"$qpack" pack "$work/still/stage" "$work/still/game/data.qpf" >/dev/null
still="$work/still/game"

start_xvfb
xcpu() { awk '{print $14 + $15}' "/proc/$xpid/stat"; }
ticks=$(getconf CLK_TCK)

# One run: prints "user+sys seconds, peak KiB, X server ticks, start-to-first-frame seconds".
run() {
    local platform=$1 game=$2 frames=$3
    rm -f "$work/first"
    local x0 t0
    x0=$(xcpu)
    t0=$(date +%s.%N)
    /usr/bin/time -f '%U %S %M' -o "$work/time" env QUAVEN_PLATFORM="$platform" QUAVEN_GAME_DIR="$game" \
        QUAVEN_MAX_FRAMES="$frames" QUAVEN_FIRST_FRAME_FILE="$work/first" XDG_RUNTIME_DIR="$work" \
        SDL_AUDIODRIVER=dummy "$engine" >/dev/null 2>&1
    local first=nan
    [ -e "$work/first" ] && first=$(calc "$(date -r "$work/first" +%s.%N) - $t0")
    read -r user sys peak < "$work/time"
    echo "$(calc "$user + $sys") $peak $(($(xcpu) - x0)) $first"
}

long=322; short=2
echo "present path: ${QUAVEN_PRESENT:-surface}; $reps repetitions, alternating headless and window"
declare -A fadeCpu fadeX firstFrame peakMem stillFirst stillPeak oneFirst oneCpu
trueCpu=; trueWall=
for rep in $(seq "$reps"); do
    for platform in headless sdl; do
        read -r cl _ xl _ <<< "$(run "$platform" "$fade" "$long")"
        read -r cs _ xs _ <<< "$(run "$platform" "$fade" "$short")"
        fadeCpu[$platform]+="$(calc "($cl - $cs) * 1000 / ($long - $short)") "
        fadeX[$platform]+="$(calc "($xl - $xs) * 1000 / $ticks / ($long - $short)") "
        read -r _ pk _ ff <<< "$(run "$platform" "$still" 30)"
        stillFirst[$platform]+="$ff "
        stillPeak[$platform]+="$(calc "$pk / 1024") "
        # The demo's first picture is its opening movie's, which may come a few frames in.
        read -r _ _ _ ff <<< "$(run "$platform" "$demo" 30)"
        firstFrame[$platform]+="$ff "
        read -r _ pk _ _ <<< "$(run "$platform" "$demo" 0)"
        peakMem[$platform]+="$(calc "$pk / 1024") "
        read -r cpu _ _ ff <<< "$(run "$platform" "$still" 1)"
        oneFirst[$platform]+="$ff "
        oneCpu[$platform]+="$(calc "$cpu * 1000") "
    done
    t0=$(date +%s.%N)
    /usr/bin/time -f '%U %S %M' -o "$work/time" /bin/true
    trueWall+="$(calc "$(date +%s.%N) - $t0") "
    read -r user sys _ < "$work/time"
    trueCpu+="$(calc "($user + $sys) * 1000") "
done

row() { printf '%-44s %12s %12s\n' "$1" "$2" "$3"; }
row "figure (median)" headless window
row "fade: engine CPU per presented frame, ms" "$(median <<< "${fadeCpu[headless]}")" "$(median <<< "${fadeCpu[sdl]}")"
row "fade: X server CPU per presented frame, ms" "$(median <<< "${fadeX[headless]}")" "$(median <<< "${fadeX[sdl]}")"
row "still scene: start to first frame, s" "$(median <<< "${stillFirst[headless]}")" "$(median <<< "${stillFirst[sdl]}")"
row "still scene: peak memory, MiB" "$(median <<< "${stillPeak[headless]}")" "$(median <<< "${stillPeak[sdl]}")"
row "demo: start to first frame, s" "$(median <<< "${firstFrame[headless]}")" "$(median <<< "${firstFrame[sdl]}")"
row "demo: peak memory, MiB" "$(median <<< "${peakMem[headless]}")" "$(median <<< "${peakMem[sdl]}")"
row "one-frame still run: start to first frame, s" "$(median <<< "${oneFirst[headless]}")" "$(median <<< "${oneFirst[sdl]}")"
row "one-frame still run: CPU, ms" "$(median <<< "${oneCpu[headless]}")" "$(median <<< "${oneCpu[sdl]}")"
row "reference: /bin/true, wall s / CPU ms" "$(median <<< "$trueWall")" "$(median <<< "$trueCpu")"
echo "all runs, fade CPU ms: headless ${fadeCpu[headless]}| window ${fadeCpu[sdl]}"
