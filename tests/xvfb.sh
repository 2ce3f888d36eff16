# A virtual X display for the test scripts that need one; sourced.
# start_xvfb DIR [XVFB OPTIONS...]: starts Xvfb on a free display, sets
# xvfb_pid and exports DISPLAY; the server's output goes to DIR/xvfb.log.
start_xvfb() {
    local dir=$1
    shift
    rm -f "$dir/display"
    exec 3>"$dir/display"
    Xvfb -displayfd 3 "$@" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    for _ in $(seq 200); do
        [ -s "$dir/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$dir/display" ] || { cat "$dir/xvfb.log"; echo "FAIL!  : Xvfb did not start"; exit 1; }
    DISPLAY=":$(head -n1 "$dir/display")"
    export DISPLAY
}
