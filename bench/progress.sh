#!/usr/bin/env bash
# What the progress lines cost: mc uploads and downloads one file of BIG_MIB against the local S3
# server, with and without OMBRIX_MC_PROGRESS, in PAIRS alternating pairs (who goes first
# alternates too). Wall and CPU seconds (user + system, GNU time) per run, then the medians and
# the ratios with/without. CPU is the figure that separates the cost from the noise of a shared
# machine; the goal is under 1% more.
# Usage: bench/progress.sh   (BIG_MIB=1024 PAIRS=3 MC=build/ombrix/mc)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MC=${MC:-$ROOT/build/ombrix/mc}
BIG_MIB=${BIG_MIB:-1024}
PAIRS=${PAIRS:-3}
ACCESS_KEY=BENCHKEY
SECRET_KEY=bench-secret-key
[ -x "$MC" ] || { echo "progress.sh: build mc first ($MC)" >&2; exit 1; }
. "$ROOT/bench/common.sh"
bench_setup progress
bench_mc_alias bench "$ENDPOINT"

declare -A WALL CPU
# run NAME COMMAND...: one timed run.
run() {
    local name=$1 wall user sys
    shift
    sync
    /usr/bin/time -f '%e %U %S' -o "$WORK/time" "$@" >/dev/null || { echo "$name failed" >&2; exit 1; }
    read -r wall user sys < <(tail -1 "$WORK/time")
    WALL[$name]+="$wall "
    CPU[$name]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') "
}
up() { "$MC" --config-dir "$MC_DIR" cp "$WORK/big" bench/bench/big; }
down() { rm -f "$WORK/down"; "$MC" --config-dir "$MC_DIR" cp bench/bench/big "$WORK/down"; }
with() {
    export OMBRIX_MC_PROGRESS=$WORK/progress
    "$@"
    [ -s "$WORK/progress" ] || { echo "no progress lines written" >&2; return 1; }
    rm -f "$WORK/progress"
}
export -f up down with
export MC MC_DIR WORK

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg), $BIG_MIB MiB, $PAIRS pairs" >&2
head -c $((BIG_MIB << 20)) /dev/urandom >"$WORK/big"
up
for ((i = 0; i < PAIRS; i++)); do
    for dir in up down; do
        if ((i % 2)); then
            run "$dir-with" bash -c "with $dir"
            run "$dir-without" bash -c "$dir"
        else
            run "$dir-without" bash -c "$dir"
            run "$dir-with" bash -c "with $dir"
        fi
    done
done
cmp -s "$WORK/big" "$WORK/down" || { echo "download differs" >&2; exit 1; }

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
echo "| transfer | wall s without / with | CPU s without / with | CPU runs without; with | CPU ratio |"
echo "|---|---|---|---|---|"
for dir in up down; do
    cw=$(echo "${CPU[$dir-without]}" | median)
    cp=$(echo "${CPU[$dir-with]}" | median)
    echo "| $dir | $(echo "${WALL[$dir-without]}" | median) / $(echo "${WALL[$dir-with]}" | median) | $cw / $cp | ${CPU[$dir-without]% }; ${CPU[$dir-with]% } | $(awk -v a="$cp" -v b="$cw" 'BEGIN { printf "%.3f", a / b }') |"
done
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
