# Shared by the shell benchmarks (sourced, after tree=BUILD_TREE is set): the programs of the
# build tree, a work folder removed at exit with the X server if one was started, arithmetic and
# medians, and an Xvfb on a display number it picks itself.
engine=$(realpath "$tree/quaven")
demo=$(realpath "$tree/demo/game")
qvasm=$(realpath "$tree/tools/qvasm/qvasm")
qpack=$(realpath "$tree/tools/qpack/qpack")
work=$(mktemp -d)
xpid=
cleanup() {
    if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
calc() { awk "BEGIN { print $1 }"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {printf "%.3g", (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Starts Xvfb and points DISPLAY at it; its pid is xpid. -noreset: a desktop's X server always
# has other clients (a window manager, a panel) and never starts afresh between two programs;
# without it Xvfb resets each time its last client leaves, recompiling its keymap, and the next
# run's connection waits about 0.1 s for that.
start_xvfb() {
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xpid=$!
    exec 3>&-
    for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
    export DISPLAY=":$(head -n1 "$work/display")"
}
