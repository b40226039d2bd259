#!/usr/bin/env bash
# CPU cost of one whole tallisk check against a loopback listener, beside a
# bare connect from the shell. Goal: under 2 ms of user+system CPU per check.
# Usage: bench/tallisk.sh [runs]   (BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh

runs=${1:-1000}
bench_install hyperfine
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

hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/result.json" \
    -n tallisk "$program -H 127.0.0.1 -p $port -w 100 -c 200" \
    -n "bash connect" "bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port'"

python3 - "$work/result.json" <<'PY'
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    cpu = (result["user"] + result["system"]) * 1000
    print(f"{result['command']:>14}: {cpu:.3f} ms user+system CPU per run "
          f"(user {result['user'] * 1000:.3f}, system {result['system'] * 1000:.3f}; "
          f"wall {result['mean'] * 1000:.3f} ms)")
PY
