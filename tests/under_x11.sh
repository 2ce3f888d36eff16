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

source "$(dirname "$0")/xvfb.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ldm-x11.XXXXXX")
xvfb_pid=''
trap 'rc=$?; [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }; rm -rf "$tmp"; exit $rc' EXIT

start_xvfb "$tmp" -screen 0 1280x1024x24
# The window draws nothing with OpenGL: without the plugin's GLX integration
# no GL driver is loaded (Mesa's, where installed, keeps a buffer it never
# frees, which the sanitizer build would report as a leak).
QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none "$program" "$@"
