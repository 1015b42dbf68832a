#!/usr/bin/env bash
# clang-format-14 (the style in .clang-format) over the project's own C++ files: every *.h and
# *.cpp below the project's root except the build trees (build/, build-*/) and .git/.
# Usage: scripts/format.sh            formats them in place
#        scripts/format.sh --check    changes nothing: prints what would change as a diff, one line
#                                     per file that differs and fails when any does
# A second argument names another root (the format check's own test uses it).
set -euo pipefail
mode=${1:-}
root=${2:-"$(dirname "$0")/.."}
case "$mode" in
    "" | --check) ;;
    *) echo "format.sh: unknown option \"$mode\" (usage: scripts/format.sh [--check] [root])" >&2
       exit 2 ;;
esac
command -v clang-format-14 >/dev/null ||
    { echo "format.sh: clang-format-14 is missing (scripts/setup.sh test installs it)" >&2; exit 1; }
cd "$root"
[ -f .clang-format ] || { echo "format.sh: no .clang-format in $(pwd)" >&2; exit 1; }

mapfile -d '' files < <(find . \( -path ./.git -o -path ./build -o -path './build-*' \) -prune \
    -o -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "format.sh: no C++ file below $(pwd)" >&2; exit 1; }

if [ -z "$mode" ]; then
    clang-format-14 -i --style=file "${files[@]}"
    exit 0
fi

differ=()
for file in "${files[@]}"; do
    if ! clang-format-14 --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" \
            "$file" -; then
        differ+=("${file#./}")
    fi
done
if [ ${#differ[@]} -gt 0 ]; then
    printf 'format.sh: not formatted: %s\n' "${differ[@]}"
    echo "format.sh: ${#differ[@]} of ${#files[@]} files differ from .clang-format (scripts/format.sh formats them)" >&2
    exit 1
fi
echo "format.sh: all ${#files[@]} C++ files follow .clang-format"
