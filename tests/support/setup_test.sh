#!/usr/bin/env bash
# scripts/setup.sh against stand-ins of dpkg-query, apt-get, id and sudo (on a PATH that holds
# nothing else but the few tools it uses): it installs exactly what is missing, through sudo when
# not root, and every failure ends with a non-zero status and one line on standard error that
# names what is missing.
# Usage: tests/support/setup_test.sh <scripts/setup.sh>
set -uo pipefail
setup=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh machine for one case: FAKE_INSTALLED lists what is installed; the stand-in apt-get
# records its calls in apt.calls and, unless told to fail, installs what it is asked for.
machine() {
    rm -rf "$work/bin" "$work/state"
    mkdir -p "$work/bin" "$work/state"
    local tool
    for tool in bash env grep sort mktemp rm cat; do
        ln -s "$(command -v "$tool")" "$work/bin/$tool"
    done
    printf '%s\n' "$@" >"$work/state/installed"
    cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/bash
# dpkg-query -W -f=FORMAT PACKAGE
package=${!#}
grep -qx "$package" "$FAKE_STATE/installed" || exit 1
echo "install ok installed"
EOF
    cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
echo "uid=$FAKE_UID frontend=${DEBIAN_FRONTEND:-} $*" >>"$FAKE_STATE/apt.calls"
case "$1" in
    update) [ "${FAKE_APT:-}" != fail-update ] || { echo "E: update"; exit 100; } ;;
    install)
        [ "${FAKE_APT:-}" != fail-install ] || { echo "E: Unable to locate package"; exit 100; }
        shift 2
        for p in "$@"; do
            [ "${FAKE_APT:-}" = half:"$p" ] || echo "$p" >>"$FAKE_STATE/installed"
        done ;;
esac
EOF
    printf '#!/bin/bash\necho "${FAKE_UID:-0}"\n' >"$work/bin/id"
    chmod +x "$work/bin/"*
}

with_sudo() {
    printf '#!/bin/bash\nFAKE_UID=0 exec "$@"\n' >"$work/bin/sudo"
    chmod +x "$work/bin/sudo"
}

# run <expected status> <job...>: runs setup.sh, keeps its status and outputs.
run() {
    local expected=$1
    shift
    env -i PATH="$work/bin" TMPDIR="$work" FAKE_STATE="$work/state" FAKE_UID="${uid:-0}" FAKE_APT="${apt:-}" \
        "$work/bin/bash" "$setup" "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq "$expected" ] || problem "exit status $status, expected $expected"
}

problem() {
    echo "FAILED ($case): $*"
    echo "  stdout: $(cat "$work/out" 2>/dev/null)"
    echo "  stderr: $(cat "$work/err" 2>/dev/null)"
    failures=$((failures + 1))
}

# expect_error <text...>: standard error is one line holding every text.
expect_error() {
    local lines text
    lines=$(grep -c '' "$work/err")
    [ "$lines" -eq 1 ] || problem "$lines lines on standard error, expected one"
    for text in "$@"; do
        grep -qF -- "$text" "$work/err" || problem "standard error does not name \"$text\""
    done
}

apt_calls() { cat "$work/state/apt.calls" 2>/dev/null; }

build=(build-essential cmake ninja-build pkg-config libboost-dev libboost-regex-dev
    libcurl4-openssl-dev nlohmann-json3-dev libzip-dev)
testing=(libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib clang-format-14)

case="everything installed: nothing to do, even without root or sudo"
machine "${build[@]}" "${testing[@]}"
uid=1000 apt='' run 0 build test
[ -z "$(apt_calls)" ] || problem "apt-get was called: $(apt_calls)"
[ ! -s "$work/err" ] || problem "wrote to standard error"

case="the build job needs none of the test packages"
machine "${build[@]}"
uid=1000 apt='' run 0
[ -z "$(apt_calls)" ] || problem "apt-get was called: $(apt_calls)"

case="missing without root or sudo: one line naming the packages and sudo"
machine "${build[@]}" libgtest-dev libbenchmark-dev python3-pyftpdlib
uid=1000 apt='' run 1 test
expect_error "clang-format-14" "libgmock-dev" "sudo is not installed"
[ -z "$(apt_calls)" ] || problem "apt-get was called: $(apt_calls)"

case="missing, not root, with sudo: installs exactly the missing packages as root"
machine "${build[@]}" libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib clang-format-14
with_sudo
uid=1000 apt='' run 0 fuzz
calls=$(apt_calls)
expected=$'uid=0 frontend= update\nuid=0 frontend=noninteractive install -y clang-14 libclang-rt-14-dev'
[ "$calls" = "$expected" ] || problem "apt-get calls: $calls"

case="apt-get update fails: nothing installed, one line naming what is missing"
machine "${build[@]}"
uid=0 apt=fail-update run 1 test
expect_error "apt-get update failed" "libgtest-dev" "clang-format-14"
grep -q " install " "$work/state/apt.calls" && problem "installed after a failed update"

case="apt-get install fails: one line naming what is still missing"
machine "${build[@]/libzip-dev/}"
uid=0 apt=fail-install run 1
expect_error "apt-get install failed" "libzip-dev"

case="apt-get install succeeds but leaves a package half-installed: named, non-zero"
machine "${build[@]/cmake/}"
uid=0 apt=half:libgmock-dev run 1 test
expect_error "still missing" "libgmock-dev"
grep -qF "cmake" "$work/err" && problem "names cmake, which was installed"

case="an unknown job is refused"
machine "${build[@]}"
uid=0 apt='' run 2 tests
expect_error "unknown job \"tests\""

if [ "$failures" -ne 0 ]; then
    echo "setup_test: $failures failed"
    exit 1
fi
echo "setup_test: every case passed"
