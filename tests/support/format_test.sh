#!/usr/bin/env bash
# The format check finds what it is for: in a tree of its own with the project's .clang-format,
# a formatted file passes, a file that is not formatted fails the check and is named (also deep
# in the tree), the build trees are not looked at, and formatting in place makes the check pass.
# Usage: tests/support/format_test.sh <scripts/format.sh> <.clang-format>
set -uo pipefail
format=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
problem() {
    echo "FAILED: $*"
    sed 's/^/  | /' "$work/out"
    failures=$((failures + 1))
}
check() { bash "$format" --check "$work/tree" >"$work/out" 2>&1; }

mkdir -p "$work/tree/src/deep" "$work/tree/build/default" "$work/tree/build-old"
cp "$2" "$work/tree/.clang-format"
printf 'int add(int a, int b) {\n    return a + b;\n}\n' >"$work/tree/src/good.cpp"
printf 'int  bad ( int a ){ return a;}\n' >"$work/tree/build/default/generated.cpp"
printf 'int  bad ( int a ){ return a;}\n' >"$work/tree/build-old/generated.h"

check || problem "a formatted tree fails the check"
grep -q "all 1 C++ files" "$work/out" || problem "the build trees were looked at"

printf 'struct S{int a;};\n' >"$work/tree/src/deep/bad.h"
if check; then
    problem "a file that is not formatted passes the check"
fi
grep -q "not formatted: src/deep/bad.h" "$work/out" || problem "the file is not named"
grep -q "^+struct S {" "$work/out" || problem "no diff of what would change"
grep -q "good.cpp" "$work/out" && problem "a formatted file is named"

bash "$format" "" "$work/tree" >"$work/out" 2>&1 || problem "formatting in place failed"
check || problem "the check fails after formatting in place"
grep -q "int  bad" "$work/tree/build/default/generated.cpp" || problem "a build tree was formatted"

if [ "$failures" -ne 0 ]; then
    echo "format_test: $failures failed"
    exit 1
fi
echo "format_test: every case passed"
