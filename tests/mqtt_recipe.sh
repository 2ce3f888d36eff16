#!/usr/bin/env bash
# The README's recipe for many rigs: ldm-ctl polls a bus of modules and its
# JSON lines go to a Mosquitto broker, one message per reading on the topic
# lab/RIG/ADDRESS, through one `mosquitto_pub -l` per address. Starts a real
# broker on 127.0.0.1 on a free port and the simulated bus, runs the recipe,
# and checks with mosquitto_sub that every reading ldm-ctl printed arrived
# once, on its module's topic, and nothing else.
# Needs mosquitto, mosquitto_pub and mosquitto_sub; exits 77 (skipped)
# without them.
# The recipe's awk program is the one README.md shows, read from there, and
# given the broker's host and port and the rig as the README's variables.
# Usage: mqtt_recipe.sh PATH/TO/ldm-ctl PATH/TO/ldm-sim [PATH/TO/README.md]
set -euo pipefail
ctl=${1:?usage: mqtt_recipe.sh PATH/TO/ldm-ctl PATH/TO/ldm-sim [PATH/TO/README.md]}
sim=${2:?usage: mqtt_recipe.sh PATH/TO/ldm-ctl PATH/TO/ldm-sim [PATH/TO/README.md]}
readme=${3:-$(dirname "$0")/../README.md}

# The README's recipe: its variables line, and the awk program between the
# quotes that follow `awk -v host="$broker_host" -v port="$broker_port" -v
# rig="$rig"`.
section=$(sed -n '/^### Many rigs/,/^## /p' "$readme")
grep -q '^broker_host=[^ ]* broker_port=[0-9]* rig=[^ ]*$' <<<"$section" ||
    { echo "FAIL: README.md's broker recipe sets no broker_host, broker_port and rig"; exit 1; }
grep -q "^    awk -v host=\"\$broker_host\" -v port=\"\$broker_port\" -v rig=\"\$rig\" '\$" <<<"$section" ||
    { echo "FAIL: README.md's broker recipe passes no broker_host, broker_port and rig to awk"; exit 1; }
program=$(sed -n "/^    awk -v host=/,/}'\$/p" <<<"$section" | sed -e '1d' -e "\$s/'\$//")
grep -q 'mosquitto_pub' <<<"$program" || { echo "FAIL: no awk program in README.md's broker recipe"; exit 1; }
for tool in mosquitto mosquitto_pub mosquitto_sub; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "SKIP: $tool not installed"; exit 77; }
done
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ldm-mqtt.XXXXXX")
broker_pid='' sim_pid='' sub_pid=''
stop() {
    local pid
    for pid in "$sub_pid" "$sim_pid" "$broker_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    sub_pid='' sim_pid='' broker_pid=''
}
trap 'rc=$?; stop; rm -rf "$tmp"; exit $rc' EXIT

fail() {
    echo "FAIL: $*"
    for f in broker.log sim.err ctl.err; do
        [ -s "$tmp/$f" ] && { echo "--- $f"; tail -n 20 "$tmp/$f"; }
    done
    exit 1
}

# A broker of its own on the loopback interface: a free port is one that it
# can open (another program's port makes it exit at once).
port=''
for candidate in $(shuf -i 20000-60000 -n 20); do
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$candidate" >"$tmp/broker.conf"
    "$mosquitto" -c "$tmp/broker.conf" >"$tmp/broker.log" 2>&1 &
    broker_pid=$!
    for _ in $(seq 50); do
        grep -q "Opening ipv4 listen socket on port $candidate" "$tmp/broker.log" && break
        kill -0 "$broker_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$broker_pid" 2>/dev/null && grep -q "Opening ipv4 listen socket on port $candidate" "$tmp/broker.log"; then
        sleep 0.2
        if kill -0 "$broker_pid" 2>/dev/null; then
            port=$candidate
            break
        fi
    fi
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=''
done
[ -n "$port" ] || fail "no port for the broker"

# Everything under lab/, with its topic; subscribed once a probe comes back.
mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -v -t 'lab/#' >"$tmp/received" 2>"$tmp/sub.err" &
sub_pid=$!
subscribed=0
for _ in $(seq 100); do
    mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t lab/probe -m ready
    if grep -q '^lab/probe ready$' "$tmp/received"; then subscribed=1; break; fi
    sleep 0.1
done
[ "$subscribed" = 1 ] || fail "mosquitto_sub did not subscribe"

# Three modules on one line, readings with noise so that each is told apart
# by its time and value.
"$sim" --bus 0x01:1000,0x02:2500,0x05:700 --noise 3 --time-scale 0.05 --link "$tmp/bus" \
    >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$tmp/bus" ] && break; sleep 0.05; done
[ -e "$tmp/bus" ] || fail "ldm-sim made no terminal"

# The recipe as the README gives it, with this broker's host and port
# (ldm-ctl's lines also kept in a file to compare with).
broker_host=127.0.0.1 broker_port=$port rig=rig1
"$ctl" -p "$tmp/bus" measure --address 1,2,5 --mode fast --count 25 --format json 2>"$tmp/ctl.err" |
    tee "$tmp/printed" |
    awk -v host="$broker_host" -v port="$broker_port" -v rig="$rig" "$program"
status=${PIPESTATUS[0]}
[ "$status" = 0 ] || fail "ldm-ctl exit status $status"

# Every reading once: as many messages as lines printed, the same lines.
printed=$(wc -l <"$tmp/printed")
[ "$printed" = 75 ] || fail "ldm-ctl printed $printed readings, not 75"
for _ in $(seq 100); do
    [ "$(grep -c '^lab/rig1/' "$tmp/received" || true)" -ge "$printed" ] && break
    sleep 0.1
done
sleep 0.3 # a message sent twice would come now
sed -E 's/^.*"address":"(0x[0-9A-F]{2})".*$/lab\/rig1\/\1 &/' "$tmp/printed" | sort >"$tmp/expected"
grep '^lab/rig1/' "$tmp/received" | sort >"$tmp/got"
if ! cmp -s "$tmp/expected" "$tmp/got"; then
    diff "$tmp/expected" "$tmp/got" | head -n 20
    fail "the broker's messages differ from ldm-ctl's readings ($(wc -l <"$tmp/got") messages)"
fi
for address in 0x01 0x02 0x05; do
    n=$(grep -c "^lab/rig1/$address " "$tmp/got" || true)
    [ "$n" = 25 ] || fail "$n messages on lab/rig1/$address, not 25"
done
echo "PASS: $printed readings, each once on lab/rig1/ADDRESS"
