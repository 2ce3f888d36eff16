# Sourced by scripts/test and scripts/reliability: times the stages of a run
# and prints them in a table when the run ends, passed or failed.
#   ldm_stage NAME COMMAND [ARG...]   runs COMMAND as the stage NAME
# For each stage the table gives the wall-clock time and the CPU time (user +
# system) of every process the stage ran and waited for. The first script of
# a run keeps the table (in LDM_STAGE_TIMES) and prints it; the scripts it
# calls add their stages to it.

# User + system time, in clock ticks, of this shell's children that have
# ended and been waited for (fields 16 and 17 of /proc/PID/stat, counted
# after the command name in parentheses).
ldm_stage_child_ticks() {
    local stat
    read -r stat <"/proc/$$/stat"
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo $((${14} + ${15}))
}

if [ -z "${LDM_STAGE_TIMES:-}" ]; then
    LDM_STAGE_TIMES=$(mktemp "${TMPDIR:-/tmp}/ldm-stages.XXXXXX")
    export LDM_STAGE_TIMES
    ldm_stage_owner=1
    ldm_stage_run_start=$(date +%s.%N)
    ldm_stage_run_ticks=$(ldm_stage_child_ticks)
else
    ldm_stage_owner=0
fi
ldm_stage_current=

ldm_stage() {
    local name=$1
    shift
    local start ticks end
    start=$(date +%s.%N)
    ticks=$(ldm_stage_child_ticks)
    ldm_stage_current="$name|$start|$ticks"
    "$@"
    end=$(date +%s.%N)
    ldm_stage_note "$name" "$start" "$ticks" "$end" ok
    ldm_stage_current=
}

ldm_stage_note() {
    local hz cpu
    hz=$(getconf CLK_TCK 2>/dev/null || echo 100)
    cpu=$(( $(ldm_stage_child_ticks) - $3 ))
    awk -v n="$1" -v s="$2" -v e="$4" -v c="$cpu" -v hz="$hz" -v r="$5" \
        'BEGIN { printf "%s\t%.0f\t%.0f\t%s\n", n, e - s, c / hz, r }' >>"$LDM_STAGE_TIMES"
}

ldm_stage_exit() {
    local status=$?
    if [ -n "$ldm_stage_current" ]; then
        local name start ticks
        IFS='|' read -r name start ticks <<<"$ldm_stage_current"
        ldm_stage_note "$name" "$start" "$ticks" "$(date +%s.%N)" FAILED
    fi
    if [ "$ldm_stage_owner" = 1 ] && [ -f "$LDM_STAGE_TIMES" ]; then
        local total cpu hz
        hz=$(getconf CLK_TCK 2>/dev/null || echo 100)
        total=$(awk -v s="$ldm_stage_run_start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }')
        cpu=$(awk -v t="$(( $(ldm_stage_child_ticks) - ldm_stage_run_ticks ))" -v hz="$hz" 'BEGIN { printf "%.0f", t / hz }')
        {
            echo "== Time per stage (wall-clock and CPU seconds, user + system)"
            awk -F '\t' '{ printf "   %-32s %6d s %7d s CPU%s\n", $1, $2, $3, ($4 == "ok" ? "" : "   " $4) }' \
                "$LDM_STAGE_TIMES"
            printf '   %-32s %6d s %7d s CPU\n' "whole run" "$total" "$cpu"
        }
        rm -f "$LDM_STAGE_TIMES"
    fi
    return "$status"
}
trap ldm_stage_exit EXIT
