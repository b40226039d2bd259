#!/bin/bash
# Times vorquel's page fetch against curl and a raw-socket GET on loopback:
#   1. a small page: whole-process time (goal: at most 2x the raw GET);
#   2. a 512 MiB body with the word at its end: time beside curl (goal: at
#      most 1.5x) and peak memory (goal: under 32 MiB).
# Usage: bench/vorquel_http.sh   (BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

bench_install hyperfine time curl
vorquel=$(bench_build vorquel)

work=$(mktemp -d /tmp/vorquel-bench.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The pages: a small one, and 512 MiB of text that holds the word only at its end.
python3 - "$work" <<'EOF'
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
EOF

# A loopback server that answers every GET with one of the files (sendfile)
# and closes the connection.
cat >"$work/server.py" <<'EOF'
import os, socket, sys, threading
work = sys.argv[1]
listener = socket.create_server(("127.0.0.1", 0), backlog=128)
print(listener.getsockname()[1], flush=True)
def serve(conn):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        name = "big" if data.split(b" ")[1] == b"/big" else "small"
        path = os.path.join(work, name)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                     % os.path.getsize(path))
        with open(path, "rb") as f:
            try:
                conn.sendfile(f)
            except OSError:
                pass
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
coproc SERVER { exec python3 "$work/server.py" "$work"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
base=http://127.0.0.1:$port

echo "== 1. small page ($(stat -c %s "$work/small") bytes): whole-process time"
"$vorquel" -U "$base/small" -W needle
hyperfine -N --warmup 20 --min-runs 300 \
    -n vorquel "$vorquel -U $base/small -W needle" \
    -n curl "curl -s -o /dev/null $base/small" \
    -n raw-socket "bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port; printf \"GET /small HTTP/1.0\\r\\nHost: x\\r\\n\\r\\n\" >&3; cat <&3 >/dev/null'"
echo "dynamic loader, one run of vorquel:"
LD_DEBUG=statistics "$vorquel" -U "$base/small" -W needle 2>&1 >/dev/null |
    grep -E "total startup time|relocation processing|number of relocations:" | sed 's/^[[:space:]]*[0-9]*:[[:space:]]*/    /'

echo
echo "== 2. 512 MiB body, the word at its end"
"$vorquel" -U "$base/big" -W needle
hyperfine -N --warmup 1 --runs 10 \
    -n vorquel "$vorquel -U $base/big -W needle" \
    -n curl "curl -s -o /dev/null $base/big"
for tool in vorquel curl; do
    if [ $tool = vorquel ]; then cmd=("$vorquel" -U "$base/big" -W needle); else cmd=(curl -s -o /dev/null "$base/big"); fi
    rss=$(/usr/bin/time -v "${cmd[@]}" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "peak RSS $tool: $rss KiB"
done
