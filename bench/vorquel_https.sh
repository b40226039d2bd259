#!/usr/bin/env bash
# Whole-process wall time of one vorquel check of a small page over HTTPS
# from a loopback `openssl s_server -WWW`, in two trust set-ups:
#   1. only the test CA trusted, as one CA file: vorquel (SSL_CERT_FILE=<ca>,
#      SSL_CERT_DIR=<empty directory>) beside tls_get, a minimal C client
#      with OpenSSL linked statically that loads the same file (the floor;
#      goal: vorquel at most 1.15x its median), and curl --cacert <ca>;
#   2. the system trust store: a throwaway copy of /etc/ssl/certs with the
#      test CA added and rehashed, and its ca-certificates.crt bundle with
#      the test CA appended. vorquel gets the hashed directory
#      (SSL_CERT_DIR, its default lookup path when no file is named); curl
#      gets what Debian's curl uses by default, the bundle (--cacert) and
#      the directory (--capath). Goal: vorquel at most 0.3x curl's median.
# The host's own trust store is left alone.
# Usage: bench/vorquel_https.sh [runs]   (BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh

runs=${1:-500}
bench_install hyperfine curl openssl ca-certificates gcc libc6-dev libssl-dev python3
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

tls_get=$(bench_floor tls_get "$work" -Wl,-Bstatic -lssl -lcrypto -Wl,-Bdynamic -ldl -pthread)

PYTHONPATH=vorquel/tests python3 -c 'import sys, tls_certs; tls_certs.make_certs(sys.argv[1])' "$work"
ca=$work/ca.pem
mkdir "$work/empty"

# The stand-in system store.
store=$work/system_certs
cp -a /etc/ssl/certs/. "$store/"
rm -f "$store/ca-certificates.crt"
cp "$ca" "$store/vorquel_test_ca.pem"
openssl rehash "$store"
cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$store/ca-certificates.crt"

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

# The environment's own trust settings would change what is measured.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

echo "== 1. only the test CA trusted, as a CA file"
(
    export SSL_CERT_FILE=$ca SSL_CERT_DIR=$work/empty
    "$program" -U "$url" -W healthy
    "$tls_get" "$ca" localhost "$port" /page.html healthy
    hyperfine -N --warmup 30 --runs "$runs" --export-json "$work/ca_file.json" \
        -n vorquel "$program -U $url -W healthy" \
        -n tls_get "$tls_get $ca localhost $port /page.html healthy" \
        -n curl "curl -s -o /dev/null --cacert $ca --capath $work/empty $url" >/dev/null
)
bench_report "$work/ca_file.json" wall tls_get vorquel 1.15

echo
echo "== 2. the system trust store (stand-in with the test CA)"
(
    export SSL_CERT_DIR=$store
    "$program" -U "$url" -W healthy
    hyperfine -N --warmup 30 --runs "$runs" --export-json "$work/system.json" \
        -n vorquel "$program -U $url -W healthy" \
        -n curl "curl -s -o /dev/null --cacert $store/ca-certificates.crt --capath $store $url" >/dev/null
)
bench_report "$work/system.json" wall curl vorquel 0.3
