#!/usr/bin/env bash
# Installs with apt-get what a job needs on a fresh Debian machine (through sudo when not root);
# a package already installed is left as it is.
# Usage: scripts/setup.sh [build] [test] [fuzz]   (default: build)
#   build  the module and the host program (scripts/run.sh)
#   test   the tests and benchmarks besides (scripts/test.sh): GoogleTest, Google Benchmark,
#          pyftpdlib for the FTP tests, clang-format-14 for the format check
#   fuzz   the fuzz targets (scripts/fuzz.sh), configured with the tests: the test packages,
#          clang-14 and its fuzzing runtime
# When something cannot be installed, it ends with a non-zero status and one line that names what
# is missing.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config libboost-dev libboost-regex-dev
    libcurl4-openssl-dev nlohmann-json3-dev libzip-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib clang-format-14)
fuzz=(clang-14 libclang-rt-14-dev)

jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(build)
packages=("${build[@]}")
for job in "${jobs[@]}"; do
    case "$job" in
        build) ;;
        test) packages+=("${test[@]}") ;;
        fuzz) packages+=("${test[@]}" "${fuzz[@]}") ;;
        *) echo "setup.sh: unknown job \"$job\" (build, test or fuzz)" >&2; exit 2 ;;
    esac
done

fail() {
    echo "setup.sh: $*" >&2
    exit 1
}

# The packages of the list that are not installed, one a line.
missing_packages() {
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
            echo "$p"
        fi
    done | sort -u
}

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
    fail "needs Debian's dpkg-query and apt-get; install by hand: ${packages[*]}"
mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -gt 0 ] || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
        fail "missing ${missing[*]}: installing needs root, and sudo is not installed (run as root, or install sudo)"
    as_root=(sudo)
fi

log=$(mktemp "${TMPDIR:-/tmp}/setup.XXXXXX.log")
echo "setup.sh: installing ${missing[*]} (apt-get output: $log)"
if ! "${as_root[@]}" apt-get update >"$log" 2>&1; then
    fail "apt-get update failed, nothing installed; missing ${missing[*]} (see $log)"
fi
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y "${missing[@]}" >>"$log" 2>&1; then
    mapfile -t still < <(missing_packages)
    fail "apt-get install failed; missing ${still[*]:-${missing[*]}} (see $log)"
fi
mapfile -t still < <(missing_packages)
[ ${#still[@]} -eq 0 ] || fail "still missing after apt-get install: ${still[*]} (see $log)"
rm -f "$log"
