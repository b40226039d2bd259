# shellcheck shell=bash
# Sourced by the benchmark scripts.

# Installs the Debian packages named, where missing.
bench_install() {
    local missing=""
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $package"
    done
    [ -z "$missing" ] && return 0
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing </dev/null
}

# Builds a target in $BUILD_DIR (default build/default, Release) and prints
# the path of the program. A BUILD_DIR of one's own (e.g. /tmp/bench-build)
# keeps the benchmark off a build tree that others are rebuilding.
bench_build() {
    # Called as $(...), where set -e does not reach: each step checks.
    local build=${BUILD_DIR:-build/default} type
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
    fi
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ "$type" = Release ] || echo "warning: $build is a '$type' build, not Release" >&2
    cmake --build "$build" --target "$1" >/dev/null || return 1
    realpath "$build/$1/$1"
}

# Compiles bench/floors/NAME.c into DIR and prints the path of the program.
# Usage: bench_floor NAME DIR [link arguments...]
bench_floor() {
    local name=$1 dir=$2
    shift 2
    gcc -O2 -Wall -Wextra -o "$dir/$name" "bench/floors/$name.c" "$@" || return 1
    echo "$dir/$name"
}

# Prints a table from a hyperfine JSON export: each command's median and
# mean, and its ratio of medians to the reference command. With "cpu", the
# measure is user+system CPU, of which hyperfine keeps only the mean, so
# the ratio is of means there.
# Usage: bench_report JSON wall|cpu REFERENCE [COMMAND GOAL]...
bench_report() {
    python3 - "$@" <<'PY'
import json, sys
path, measure, reference, *goal_args = sys.argv[1:]
goals = dict(zip(goal_args[0::2], map(float, goal_args[1::2])))
results = {r["command"]: r for r in json.load(open(path))["results"]}
ms = lambda seconds: f"{seconds * 1000:.3f} ms"
if measure == "cpu":
    key = lambda r: r["user"] + r["system"]
    print(f"{'command':<16} {'CPU mean':>11} {'wall median':>12} {'wall mean':>11} "
          f"{'ratio':>7} {'goal':>8}  goal met")
else:
    key = lambda r: r["median"]
    print(f"{'command':<16} {'median':>11} {'mean':>11} {'ratio':>7} {'goal':>8}  goal met")
base = key(results[reference])
for name, r in results.items():
    ratio = key(r) / base
    goal = goals.get(name)
    verdict = "" if goal is None else ("met" if ratio <= goal else "NOT met")
    goal_text = "" if goal is None else f"<= {goal:g}x"
    if measure == "cpu":
        cells = f"{ms(key(r)):>11} {ms(r['median']):>12} {ms(r['mean']):>11}"
    else:
        cells = f"{ms(r['median']):>11} {ms(r['mean']):>11}"
    print(f"{name:<16} {cells} {ratio:>6.2f}x {goal_text:>8}  {verdict}")
print(f"(ratio: to {reference}; {len(r['times'])} runs each)")
PY
}
