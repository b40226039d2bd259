#!/usr/bin/env bash
# CPU cost (user+system) of one whole tallisk check against a loopback
# listener, beside connect_time, a minimal C program doing the same
# resolve, timed connect and status line (the floor). Goal: tallisk at most
# 1.2x the floor's CPU. hyperfine keeps per-run wall times but only the
# mean CPU, so the CPU ratio is of means; wall medians are shown too.
# Usage: bench/tallisk.sh [runs]   (BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh

runs=${1:-1000}
bench_install hyperfine gcc libc6-dev python3
program=$(bench_build tallisk)

work=$(mktemp -d)
listener=
cleanup() {
    if [ -n "$listener" ]; then
        kill "$listener" 2>/dev/null || true
        wait "$listener" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

connect_time=$(bench_floor connect_time "$work")

# Accepts and closes at once, so the backlog never fills.
python3 -c '
import socket
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(128)
print(server.getsockname()[1], flush=True)
while True:
    server.accept()[0].close()
' >"$work/port" &
listener=$!

for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(cat "$work/port")
[ -n "$port" ] || { echo "listener did not start" >&2; exit 1; }

"$program" -H 127.0.0.1 -p "$port" -w 100 -c 200
"$connect_time" 127.0.0.1 "$port"

hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/result.json" \
    -n tallisk "$program -H 127.0.0.1 -p $port -w 100 -c 200" \
    -n connect_time "$connect_time 127.0.0.1 $port" >/dev/null
bench_report "$work/result.json" cpu connect_time tallisk 1.2
