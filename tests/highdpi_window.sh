#!/usr/bin/env bash
# High-density screens: the window of ldm-bench keeps its 800 x 640 layout's
# proportions, under Qt 5 as under Qt 6. On a virtual X display whose
# Xft.dpi says 96 or 192 dots per inch (as a desktop sets it for its screen)
# the window comes up at 1 and 2 times its size; on one that sets no Xft.dpi
# and has a physical 100 dpi it stays at 800 x 640.
# Needs Xvfb, xdotool and xrdb; exits 77 (skipped) without them.
# Usage: highdpi_window.sh PATH/TO/ldm-bench
set -euo pipefail
bench=${1:?usage: highdpi_window.sh PATH/TO/ldm-bench}
for tool in Xvfb xdotool xrdb; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done

source "$(dirname "$0")/xvfb.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ldm-highdpi.XXXXXX")
xvfb_pid='' bench_pid=''
stop() {
    local pid
    for pid in "$bench_pid" "$xvfb_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    bench_pid='' xvfb_pid=''
}
trap 'rc=$?; stop; rm -rf "$tmp"; exit $rc' EXIT

# check PHYSICAL_DPI XFT_DPI|- EXPECTED_SIZE
failures=0
check() {
    local physical=$1 xft=$2 want=$3 got='' wid
    start_xvfb "$tmp" -screen 0 1800x1400x24 -dpi "$physical"
    if [ "$xft" != - ]; then
        echo "Xft.dpi: $xft" >"$tmp/resources"
        xrdb -nocpp -load "$tmp/resources"
    fi
    env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_AUTO_SCREEN_SCALE_FACTOR \
        -u QT_ENABLE_HIGHDPI_SCALING -u QT_SCALE_FACTOR_ROUNDING_POLICY -u QT_FONT_DPI \
        -u QT_USE_PHYSICAL_DPI QT_QPA_PLATFORM=xcb "$bench" >"$tmp/bench.log" 2>&1 &
    bench_pid=$!
    if timeout 30 xdotool search --sync --onlyvisible --pid "$bench_pid" >"$tmp/windows" 2>/dev/null; then
        wid=$(head -n1 "$tmp/windows")
        eval "$(xdotool getwindowgeometry --shell "$wid")"
        got="${WIDTH}x${HEIGHT}"
    fi
    stop
    local what="physical $physical dpi, Xft.dpi ${xft/-/unset}"
    if [ "$got" = "$want" ]; then
        echo "PASS   : $what: window $got"
    else
        echo "FAIL!  : $what: window ${got:-not shown}, expected $want"
        sed 's/^/  ldm-bench: /' "$tmp/bench.log"
        failures=$((failures + 1))
    fi
}

check 96 96 800x640
check 192 192 1600x1280
check 100 - 800x640
[ "$failures" -eq 0 ]
