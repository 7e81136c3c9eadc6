#!/usr/bin/env bash
# Start-up and idle cost of the quaven binary, each figure beside a reference from the same run.
#   start-up: from the start of the process to its first picture handed to the window
#     (QUAVEN_FIRST_FRAME_FILE), the ending (from that picture to the exit after one frame,
#     QUAVEN_MAX_FRAMES=1) and the CPU seconds (user + system) of the whole one-frame run, for
#     the still scene below (three pictures), for a 1280 x 720 game that shows ten large
#     pictures on its first frame and for the demo game (which opens with its movie: its first
#     frame waits for what is left of FFmpeg's load, begun at start-up), headless; the reference is starting and
#     ending /bin/true, wall and CPU, in the same run;
#   a still scene (pictures shown, nothing moving, the script waiting a frame at a time) and the
#     same scene with one sprite moving every frame: engine CPU seconds over 10 s at 60 frames/s,
#     headless and in an SDL window on a virtual X server (Xvfb): the run time of all the
#     engine's threads (/proc/PID/task/*/schedstat, in nanoseconds) from 1 s after its first
#     frame to 10 s later, so start-up is not counted; beside it the wake-ups a second of those
#     threads (voluntary context switches), which a busy machine does not change.
# Usage: bench/bench_engine.sh [BUILD_TREE] [REPETITIONS]   (default build/release, 5); medians.
# QUAVEN_BENCH_STARTUP_ONLY=1 measures start-up alone (for alternating runs of two trees).
set -euo pipefail
tree=${1:-build/release}
reps=${2:-5}
source "$(dirname "$0")/../scripts/bench-common.sh"
demoart=$(realpath "$tree/tools/demoart/demoart")

# Games: the still scene and the moving one share the demo's pictures.
game() {  # name, script body
    mkdir -p "$work/$1/stage" "$work/$1/game"
    "$demoart" "$work/$1/stage"
    printf '%s\n' "$2" > "$work/$1/main.qvs"
    "$qvasm" "$work/$1/main.qvs" "$work/$1/stage"
    "$qpack" pack "$work/$1/stage" "$work/$1/game/data.qpf" >/dev/null
}
scene='project width=640, height=480, title="bench", visible=1
var int n = 0
SYSTEM_START:
layer path="bg", image="bg1", order=2
layer path="chara", image="chara", order=10, x=40, y=240
layer path="msgbox", image="msgbox", order=20, x=20, y=350
loop'
game still "$scene
  wait frames=1
endloop"
game moving "$scene
  n += 1
  if n >= 400
    n = 0
  endif
  layer path=\"chara\", x=n
  wait frames=1
endloop"
# Ten 1280 x 720 pictures of noise (incompressible, so each costs a real decode).
mkdir -p "$work/large/stage" "$work/large/game"
large='project width=1280, height=720, title="bench-large", visible=1
SYSTEM_START:'
for k in 0 1 2 3 4 5 6 7 8 9; do
    { printf 'P6\n1280 720\n255\n'; head -c $((1280 * 720 * 3)) /dev/urandom; } > "$work/large/p$k.ppm"
    large+="
layer path=\"p$k\", image=\"p$k\", order=$((k + 1)), opacity=$((100 + k * 10))"
done
python3 - "$work/large" <<'PY'
import sys, zlib, struct
folder = sys.argv[1]
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
for k in range(10):
    raw = open(f"{folder}/p{k}.ppm", "rb").read().split(b"\n", 3)[3]
    rows = b"".join(b"\0" + raw[y * 3840:(y + 1) * 3840] for y in range(720))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1280, 720, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    open(f"{folder}/stage/p{k}.png", "wb").write(png)
PY
printf '%s\n  wait frames=1\n  end\n' "$large" > "$work/large/main.qvs"
"$qvasm" "$work/large/main.qvs" "$work/large/stage"
"$qpack" pack "$work/large/stage" "$work/large/game/data.qpf" >/dev/null

# Runs a program (its environment first, as env takes it) and prints "user+sys seconds, start
# time, end time": the CPU comes from the kernel's accounting of the child (microseconds), not
# from time(1)'s hundredths, and the child is spawned without copying the interpreter.
timed() {
    python3 -c '
import os, sys, time
quiet = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
t0 = time.time()
pid = os.posix_spawnp("env", ["env"] + sys.argv[1:], os.environ, file_actions=quiet)
_, _, ru = os.wait4(pid, 0)
print(ru.ru_utime + ru.ru_stime, t0, time.time())' "$@"
}

# One run: prints "user+sys seconds, start-to-first-frame seconds, start-to-exit seconds".
run() {
    local platform=$1 gamedir=$2 frames=$3
    rm -f "$work/first"
    local cpu t0 t1 first=nan
    read -r cpu t0 t1 <<< "$(timed QUAVEN_PLATFORM="$platform" QUAVEN_GAME_DIR="$gamedir" QUAVEN_MAX_FRAMES="$frames" \
        QUAVEN_FIRST_FRAME_FILE="$work/first" XDG_RUNTIME_DIR="$work" SDL_AUDIODRIVER=dummy "$engine")"
    [ -e "$work/first" ] && first=$(calc "$(date -r "$work/first" +%s.%N) - $t0")
    echo "$cpu $first $(calc "$t1 - $t0")"
}
# CPU seconds and wake-ups a second of a running game over 10 s, 1 s after its first frame (the
# game is then ended).
sample_threads() {  # run time in ns and voluntary switches, summed over the threads
    local ns=0 sw=0 t
    for t in /proc/$1/task/*; do
        ns=$((ns + $(awk '{print $1}' "$t/schedstat" 2>/dev/null || echo 0)))
        sw=$((sw + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null || echo 0)))
    done
    echo "$ns $sw"
}
cpu_over_10s() {
    local platform=$1 gamedir=$2
    rm -f "$work/first"
    env QUAVEN_PLATFORM="$platform" QUAVEN_GAME_DIR="$gamedir" QUAVEN_MAX_FRAMES=1500 \
        QUAVEN_FIRST_FRAME_FILE="$work/first" XDG_RUNTIME_DIR="$work" SDL_AUDIODRIVER=dummy "$engine" >/dev/null 2>&1 &
    local pid=$! a b
    for _ in $(seq 600); do [ -e "$work/first" ] && break; sleep 0.05; done
    sleep 1
    read -r a wa <<< "$(sample_threads "$pid")"
    sleep 10
    read -r b wb <<< "$(sample_threads "$pid")"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$(calc "($b - $a) / 1e9") $(calc "($wb - $wa) / 10")"
}
# The same for /bin/true: "user+sys seconds, start-to-exit seconds".
trivial() {
    local cpu t0 t1
    read -r cpu t0 t1 <<< "$(timed /bin/true)"
    echo "$cpu $(calc "$t1 - $t0")"
}

platforms=(headless)
if command -v Xvfb >/dev/null && [ "${QUAVEN_BENCH_STARTUP_ONLY:-0}" != 1 ]; then
    start_xvfb
    platforms+=(sdl)
fi

declare -A fig
games=(still large demo)
for rep in $(seq "$reps"); do
    read -r cpu ex <<< "$(trivial)"
    fig[true]+="$ex "
    fig[true.cpu]+="$cpu "
    for g in "${games[@]}"; do
        case $g in demo) dir=$demo ;; large) dir="$work/large/game" ;; *) dir="$work/$g/game" ;; esac
        read -r cpu ff ex <<< "$(run headless "$dir" 1)"
        fig[$g.first]+="$ff "
        fig[$g.end]+="$(calc "$ex - $ff") "
        fig[$g.cpu]+="$cpu "
    done
done
idle_reps=$(( (reps + 1) / 2 ))
[ "${QUAVEN_BENCH_STARTUP_ONLY:-0}" = 1 ] && idle_reps=0
for rep in $(seq "$idle_reps"); do
    for platform in "${platforms[@]}"; do
        for g in still moving; do
            read -r cpu wakes <<< "$(cpu_over_10s "$platform" "$work/$g/game")"
            fig[$g.$platform]+="$cpu "
            fig[$g.$platform.wakes]+="$wakes "
        done
    done
done
# A ratio of two medians, or "-" when the reference is 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
printf '%-58s %s\n' "figure (median of the runs)" "seconds"
trueWall=$(median <<< "${fig[true]}"); trueCpu=$(median <<< "${fig[true.cpu]}")
printf '%-58s %s\n' "reference: start and end /bin/true, wall / CPU" "$trueWall / $trueCpu"
declare -A title=([still]="still scene" [large]="ten 1280 x 720 pictures" [demo]="demo (opening movie)")
for g in "${games[@]}"; do
    first=$(median <<< "${fig[$g.first]}"); cpu=$(median <<< "${fig[$g.cpu]}")
    printf '%-58s %s   (first frame %s x /bin/true wall, CPU %s x /bin/true CPU)\n' \
        "${title[$g]}: start to first frame / ending / CPU, headless" \
        "$first / $(median <<< "${fig[$g.end]}") / $cpu" "$(ratio "$first" "$trueWall")" "$(ratio "$cpu" "$trueCpu")"
done
[ "$idle_reps" = 0 ] && exit 0
for platform in "${platforms[@]}"; do
    still=$(median <<< "${fig[still.$platform]}"); moving=$(median <<< "${fig[moving.$platform]}")
    printf '%-58s %s   (%s of the moving scene)\n' "still scene: CPU over 10 s, $platform" "$still" \
        "$(ratio "$still" "$moving")"
    printf '%-58s %s\n' "still scene: wake-ups a second, $platform" "$(median <<< "${fig[still.$platform.wakes]}")"
    printf '%-58s %s\n' "reference: one sprite moving: CPU over 10 s, $platform" "$moving"
done
