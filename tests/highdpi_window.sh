#!/usr/bin/env bash
# High-density screens: on a virtual X display whose Xft.dpi says 96, 144 and
# 192 dots per inch (as a desktop sets it for such a screen), the window of
# ldm-bench must come up at 1, 1.5 and 2 times its 800 x 640 pixels, under
# Qt 5 as under Qt 6: the fixed-pixel layout keeps its proportions.
# Needs Xvfb, xdotool and xrdb; exits 77 (skipped) without them.
# Usage: highdpi_window.sh PATH/TO/ldm-bench
set -euo pipefail
bench=${1:?usage: highdpi_window.sh PATH/TO/ldm-bench}
for tool in Xvfb xdotool xrdb; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ldm-highdpi.XXXXXX")
xvfb_pid= bench_pid=
cleanup() {
    local pid
    for pid in "$bench_pid" "$xvfb_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap 'rc=$?; cleanup; exit $rc' EXIT

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1800x1400x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$tmp/display")"

failures=0
for case in "96 800x640" "144 1200x960" "192 1600x1280"; do
    read -r dpi want <<<"$case"
    echo "Xft.dpi: $dpi" >"$tmp/resources"
    xrdb -nocpp -load "$tmp/resources"
    env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_AUTO_SCREEN_SCALE_FACTOR \
        -u QT_ENABLE_HIGHDPI_SCALING -u QT_SCALE_FACTOR_ROUNDING_POLICY -u QT_FONT_DPI \
        QT_QPA_PLATFORM=xcb "$bench" >"$tmp/bench.log" 2>&1 &
    bench_pid=$!
    got=
    if timeout 30 xdotool search --sync --onlyvisible --pid "$bench_pid" >"$tmp/windows" 2>/dev/null; then
        wid=$(head -n1 "$tmp/windows")
        eval "$(xdotool getwindowgeometry --shell "$wid")"
        got="${WIDTH}x${HEIGHT}"
    fi
    kill "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
    bench_pid=
    if [ "$got" = "$want" ]; then
        echo "PASS   : Xft.dpi $dpi: window $got"
    else
        echo "FAIL!  : Xft.dpi $dpi: window ${got:-not shown}, expected $want"
        sed 's/^/  ldm-bench: /' "$tmp/bench.log"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ]
