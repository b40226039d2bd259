#!/bin/bash
# Times vorquel's page fetch over plain HTTP from a loopback server:
#   1. a small page: whole-process wall time beside raw_get, a minimal C
#      client doing the same exchange (the floor; goal: vorquel at most
#      1.5x its median), and curl;
#   2. a 512 MiB body with the word at its end: time beside curl (goal: at
#      most 1.5x) and peak memory (goal: under 32 MiB).
# Usage: bench/vorquel_http.sh   (BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

bench_install hyperfine time curl gcc libc6-dev python3
vorquel=$(bench_build vorquel)

work=$(mktemp -d /tmp/vorquel-bench.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

raw_get=$(bench_floor raw_get "$work")

# The pages: a small one, and 512 MiB of text that holds the word only at its end.
python3 - "$work" <<'EOF_PY'
import random, sys
work = sys.argv[1]
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
rng = random.Random(1)
def text(size):
    out = " ".join(rng.choice(words) for _ in range(size // 5)).encode()
    return out[:size]
with open(f"{work}/small", "wb") as f:
    f.write(b"<html><body>" + text(2000) + b" needle</body></html>\n")
block = text(1 << 20)
with open(f"{work}/big", "wb") as f:
    for _ in range(511):
        f.write(block)
    f.write(block[:-7] + b" needle")
EOF_PY

# A loopback server that answers every GET with one of the files and closes
# the connection. It serves one connection at a time in its main loop: the
# clients run one after another, and a thread per connection would add
# about half a millisecond to every fetch, floor included.
cat >"$work/server.py" <<'EOF_PY'
import os, socket, sys
work = sys.argv[1]
listener = socket.create_server(("127.0.0.1", 0), backlog=128)
print(listener.getsockname()[1], flush=True)
def head(size):
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % size
with open(os.path.join(work, "small"), "rb") as f:
    small = f.read()
small = head(len(small)) + small
big = os.path.join(work, "big")
while True:
    conn, _ = listener.accept()
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        try:
            if data.split(b" ")[1:2] == [b"/big"]:
                conn.sendall(head(os.path.getsize(big)))
                with open(big, "rb") as f:
                    conn.sendfile(f)
            elif data:
                conn.sendall(small)
        except OSError:
            pass
EOF_PY
coproc SERVER { exec python3 "$work/server.py" "$work"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
base=http://127.0.0.1:$port

echo "== 1. small page ($(stat -c %s "$work/small") bytes): whole-process wall time"
"$vorquel" -U "$base/small" -W needle
"$raw_get" 127.0.0.1 "$port" /small needle
hyperfine -N --warmup 30 --runs 500 --export-json "$work/small.json" \
    -n vorquel "$vorquel -U $base/small -W needle" \
    -n raw_get "$raw_get 127.0.0.1 $port /small needle" \
    -n curl "curl -s -o /dev/null $base/small" >/dev/null
bench_report "$work/small.json" wall raw_get vorquel 1.5

echo
echo "== 2. 512 MiB body, the word at its end"
"$vorquel" -U "$base/big" -W needle
hyperfine -N --warmup 1 --runs 10 --export-json "$work/big.json" \
    -n vorquel "$vorquel -U $base/big -W needle" \
    -n curl "curl -s -o /dev/null $base/big" >/dev/null
bench_report "$work/big.json" wall curl vorquel 1.5
for tool in vorquel curl; do
    if [ $tool = vorquel ]; then cmd=("$vorquel" -U "$base/big" -W needle); else cmd=(curl -s -o /dev/null "$base/big"); fi
    rss=$(/usr/bin/time -v "${cmd[@]}" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "peak RSS $tool: $rss KiB"
done
echo "(goal: vorquel's peak RSS under 32768 KiB)"
