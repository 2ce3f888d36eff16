#!/usr/bin/env bash
# Runs a test program on a virtual X display (Xvfb) with Qt's X11 platform,
# for what the headless platform does not show: there a line edit's keys
# follow the X11 key scheme (Ctrl+E moves to the end of the line), as on a
# Linux desktop. Exits 77 (skipped) without Xvfb.
# Usage: under_x11.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
program=${1:?usage: under_x11.sh PROGRAM [ARGUMENTS...]}
shift
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb not installed"; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ldm-x11.XXXXXX")
xvfb_pid=''
trap 'rc=$?; [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }; rm -rf "$tmp"; exit $rc' EXIT

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "FAIL!  : Xvfb did not start"; exit 1; }

DISPLAY=":$(head -n1 "$tmp/display")" QT_QPA_PLATFORM=xcb "$program" "$@"
