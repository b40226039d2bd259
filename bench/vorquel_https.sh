#!/usr/bin/env bash
# Whole-process time of one vorquel check of a small page over HTTPS from a
# loopback `openssl s_server -WWW`, beside curl fetching the same page.
# Goal: vorquel at most 0.6x curl's time. Also shows what parsing the whole
# CA bundle on every run (SSL_CERT_FILE set to it) would cost.
# Usage: bench/vorquel_https.sh [runs]   (BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh

runs=${1:-300}
bundle=/etc/ssl/certs/ca-certificates.crt
bench_install hyperfine curl
program=$(bench_build vorquel)

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

PYTHONPATH=vorquel/tests python3 -c 'import sys, tls_certs; tls_certs.make_certs(sys.argv[1])' "$work"
mkdir "$work/www"
{
    echo '<!doctype html><html><head><title>status</title></head><body>'
    for i in $(seq 20); do echo "<p>line $i of a small status page</p>"; done
    echo '<p>service healthy</p></body></html>'
} >"$work/www/page.html"

(cd "$work/www" && exec openssl s_server -accept 127.0.0.1:0 -WWW \
    -cert "$work/localhost.pem" -key "$work/localhost.key" >"$work/server.out" 2>&1) &
server=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^ACCEPT 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }
url=https://localhost:$port/page.html

# Only the test CA is trusted, through a hashed directory; the environment's
# own trust settings would change what is measured.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
export SSL_CERT_DIR=$work/ca_dir
"$program" -U "$url" -W healthy

hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/main.json" \
    -n vorquel "$program -U $url -W healthy" \
    -n curl "curl -s -o /dev/null --cacert $work/ca.pem $url"
SSL_CERT_FILE=$bundle hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/bundle.json" \
    -n "vorquel, bundle loaded" "$program -U $url -W healthy"

python3 - "$work/main.json" "$work/bundle.json" <<'PY'
import json, sys
results = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        results[r["command"]] = r
        print(f"{r['command']:>22}: wall {r['mean'] * 1000:.2f} ms, user {r['user'] * 1000:.2f} ms, "
              f"system {r['system'] * 1000:.2f} ms")
ratio = results["vorquel"]["mean"] / results["curl"]["mean"]
print(f"vorquel / curl wall time: {ratio:.2f} (goal <= 0.6)")
extra = results["vorquel, bundle loaded"]["mean"] - results["vorquel"]["mean"]
print(f"whole CA bundle parsed per run would add {extra * 1000:.2f} ms")
PY
