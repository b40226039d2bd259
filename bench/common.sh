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
# the path of the program.
bench_build() {
    local build=${BUILD_DIR:-build/default}
    [ -f "$build/build.ninja" ] || cmake --preset default -B "$build" >/dev/null
    cmake --build "$build" --target "$1" >/dev/null
    realpath "$build/$1/$1"
}
