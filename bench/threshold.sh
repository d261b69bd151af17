#!/usr/bin/env bash
# Where uploads in parts begin to pay, and which part size and parts in flight to use: mc against
# the local S3 server directly and through the link model (bench/linkproxy.js) at several rates
# per connection, all with the same delay per chunk.
#   Table 1: one file of each size in SIZES_MIB, in one PUT (threshold above it) and in parts
#   (threshold 5 MiB; part size and parts in flight as the client's defaults or PART_SIZE /
#   PARTS_IN_FLIGHT), wall s, median of RUNS.
#   Table 2: a file of BIG_MIB in parts for every part size in PART_SIZES_MIB and every count in
#   IN_FLIGHT, at the rate TUNE_RATE.
# Usage: bench/threshold.sh  (RATES="0 64000000 16000000 4000000" DELAY_MS=10 SIZES_MIB="6 10 16 32 64"
#   RUNS=1 BIG_MIB=256 TUNE_RATE=16000000 PART_SIZES_MIB="8 16 32" IN_FLIGHT="4 8 16" MC=build/ombrix/mc;
#   rate 0 means the server directly, without the link model)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MC=${MC:-$ROOT/build/ombrix/mc}
RATES=${RATES:-0 64000000 16000000 4000000}
DELAY_MS=${DELAY_MS:-10}
SIZES_MIB=${SIZES_MIB:-6 10 16 32 64}
RUNS=${RUNS:-1}
BIG_MIB=${BIG_MIB:-256}
TUNE_RATE=${TUNE_RATE:-16000000}
PART_SIZES_MIB=${PART_SIZES_MIB:-8 16 32}
IN_FLIGHT=${IN_FLIGHT:-4 8 16}
ACCESS_KEY=BENCHKEY
SECRET_KEY=bench-secret-key
[ -x "$MC" ] || { echo "threshold.sh: build mc first ($MC)" >&2; exit 1; }
. "$ROOT/bench/common.sh"
bench_setup threshold

declare -A URL
for rate in $RATES; do
    if ((rate == 0)); then
        URL[$rate]=$ENDPOINT
    else
        bench_link "$rate" "$DELAY_MS"
        URL[$rate]=https://localhost:$LINK_PORT
    fi
    bench_mc_alias "r$rate" "${URL[$rate]}"
done

# put ALIAS FILE ENV...: wall seconds of one upload (median of RUNS).
put() {
    local alias=$1 file=$2 i t times=()
    shift 2
    for ((i = 0; i < RUNS; i++)); do
        sync
        t=$( { /usr/bin/time -f %e env "$@" "$MC" --config-dir "$MC_DIR" cp "$file" "$alias/bench/f" >/dev/null; } 2>&1 )
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}
label() { (($1 == 0)) && echo "direct" || echo "$(($1 / 1000000)) MB/s"; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg), delay $DELAY_MS ms per chunk, runs $RUNS" >&2
for mib in $SIZES_MIB $BIG_MIB; do head -c $((mib << 20)) /dev/urandom >"$WORK/$mib"; done
PARTS_ENV=(OMBRIX_MC_MULTIPART_THRESHOLD=$((5 << 20)))
[ -n "${PART_SIZE:-}" ] && PARTS_ENV+=(OMBRIX_MC_PART_SIZE=$PART_SIZE)
[ -n "${PARTS_IN_FLIGHT:-}" ] && PARTS_ENV+=(OMBRIX_MC_PARTS_IN_FLIGHT=$PARTS_IN_FLIGHT)

echo
echo "One PUT / in parts, wall s (${PARTS_ENV[*]}):"
echo
header="| size |"
rule="|---|"
for rate in $RATES; do header+=" $(label "$rate") |"; rule+="---|"; done
echo "$header"
echo "$rule"
for mib in $SIZES_MIB; do
    row="| $mib MiB |"
    for rate in $RATES; do
        one=$(put "r$rate" "$WORK/$mib" OMBRIX_MC_MULTIPART_THRESHOLD=$((5 << 30)))
        parts=$(put "r$rate" "$WORK/$mib" "${PARTS_ENV[@]}")
        row+=" $one / $parts |"
    done
    echo "$row"
done

echo
echo "$BIG_MIB MiB in parts at $(label "$TUNE_RATE"), wall s (rows: part size, columns: parts in flight):"
echo
header="| part size |"
rule="|---|"
for n in $IN_FLIGHT; do header+=" $n |"; rule+="---|"; done
echo "$header"
echo "$rule"
for p in $PART_SIZES_MIB; do
    row="| $p MiB |"
    for n in $IN_FLIGHT; do
        row+=" $(put "r$TUNE_RATE" "$WORK/$BIG_MIB" OMBRIX_MC_MULTIPART_THRESHOLD=$((5 << 20)) \
            OMBRIX_MC_PART_SIZE=$((p << 20)) OMBRIX_MC_PARTS_IN_FLIGHT="$n") |"
    done
    echo "$row"
done
echo
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
