#!/usr/bin/env bash
# Checks the tracked C++ files against .clang-format (clang-format's dry run): names every
# file that differs and fails when any does.
#   scripts/format-check.sh          check
#   scripts/format-check.sh --apply  rewrite the files that differ, in place
# The layout depends on clang-format's version: the one of the Debian release we build on
# (scripts/setup.sh installs it) is the reference.
set -euo pipefail
cd "$(dirname "$0")/.."
apply=0
[ "${1:-}" = --apply ] && apply=1
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp')
differ=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if ((${#differ[@]} == 0)); then
    echo "format: ${#files[@]} C++ files as .clang-format lays them out"
    exit 0
fi
if ((apply)); then
    clang-format -i "${differ[@]}"
    echo "format: ${#differ[@]} of ${#files[@]} C++ files rewritten"
    exit 0
fi
printf 'format: differs from .clang-format: %s\n' "${differ[@]}" >&2
echo "format: ${#differ[@]} of ${#files[@]} C++ files differ (scripts/format-check.sh --apply rewrites them)" >&2
exit 1
