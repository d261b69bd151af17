#!/usr/bin/env bash
# How an upload's progress moves over a slow link: mc uploads one file of SIZE_MIB through the
# link model (bench/linkproxy.js, RATE bytes a second each way, DELAY_MS each chunk) with
# OMBRIX_MC_PROGRESS set, and the figure is sampled every half second: seconds since the start,
# bytes done, bytes total. A steady upload's figure grows by about RATE a second per connection
# and reaches the total only at the end.
# Usage: bench/uploadprogress.sh   (SIZE_MIB=12 RATE=1048576 DELAY_MS=40 MC=build/ombrix/mc)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MC=${MC:-$ROOT/build/ombrix/mc}
SIZE_MIB=${SIZE_MIB:-12}
RATE=${RATE:-1048576}
DELAY_MS=${DELAY_MS:-40}
ACCESS_KEY=BENCHKEY
SECRET_KEY=bench-secret-key
[ -x "$MC" ] || { echo "uploadprogress.sh: build mc first ($MC)" >&2; exit 1; }
. "$ROOT/bench/common.sh"
bench_setup uploadprogress
bench_link "$RATE" "$DELAY_MS"
bench_mc_alias link "https://localhost:$LINK_PORT"

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $SIZE_MIB MiB at $RATE B/s, $DELAY_MS ms" >&2
head -c $((SIZE_MIB << 20)) /dev/urandom >"$WORK/big"
: >"$WORK/progress"
start=$(date +%s.%N)
OMBRIX_MC_PROGRESS=$WORK/progress "$MC" --config-dir "$MC_DIR" cp "$WORK/big" link/bench/big >/dev/null &
pid=$!
BENCH_PIDS+=("$pid")
while kill -0 "$pid" 2>/dev/null; do
    printf '%.1f %s\n' "$(echo "$(date +%s.%N) - $start" | bc)" "$(tail -1 "$WORK/progress")"
    sleep 0.5
done
wait "$pid" || { echo "the upload failed" >&2; exit 1; }
echo "end $(tail -1 "$WORK/progress")"
