#!/usr/bin/env bash
# Going on after a kill: a large file through the link model (bench/linkproxy.js, LINK_RATE
# bytes/s per connection and LINK_DELAY_MS ms per chunk), up and down. For each direction: the
# median of RUNS full runs; then RUNS times a run killed (SIGKILL) at KILL_AT percent of the
# full run's median and the run that follows it, whose time is set against the full run's. Every
# object and download is checked byte for byte (SHA-256). Prints a Markdown table.
# Usage: bench/resume.sh   (SIZE_MIB=512 RUNS=3 KILL_AT=60 LINK_RATE=16000000 LINK_DELAY_MS=10
#   MC=build/ombrix/mc to change)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MC=${MC:-$ROOT/build/ombrix/mc}
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-512}
KILL_AT=${KILL_AT:-60}
LINK_RATE=${LINK_RATE:-16000000}
LINK_DELAY_MS=${LINK_DELAY_MS:-10}
ACCESS_KEY=BENCHKEY
SECRET_KEY=bench-secret-key

for tool in node openssl sha256sum; do
    command -v "$tool" >/dev/null || { echo "resume.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$MC" ] || { echo "resume.sh: $MC is not built" >&2; exit 1; }

. "$ROOT/bench/common.sh"
bench_setup resume
bench_link "$LINK_RATE" "$LINK_DELAY_MS"
bench_mc_alias direct "$ENDPOINT"
bench_mc_alias link "https://localhost:$LINK_PORT"
MCX=("$MC" --config-dir "$MC_DIR")

SOURCE=$WORK/source.bin
openssl rand -out "$SOURCE" $((SIZE_MIB << 20))
WANT=$(sha256sum <"$SOURCE" | cut -d' ' -f1)

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# timed COMMAND...: runs it, prints its wall seconds; fails when it fails.
timed() {
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}

# killed_then_again SECONDS COMMAND...: starts the command, kills it after SECONDS, runs it again
# and prints the second run's wall seconds.
killed_then_again() {
    local after=$1 pid
    shift
    "$@" >/dev/null 2>&1 &
    pid=$!
    sleep "$after"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    timed "$@"
}

check_object() {
    local back=$WORK/check.bin got
    rm -f "$back"
    "${MCX[@]}" cp "direct/bench/$1" "$back" >/dev/null
    got=$(sha256sum <"$back" | cut -d' ' -f1)
    rm -f "$back"
    [ "$got" = "$WANT" ] || { echo "resume.sh: $1 is not the file" >&2; exit 1; }
}

check_file() {
    local got
    got=$(sha256sum <"$1" | cut -d' ' -f1)
    [ "$got" = "$WANT" ] || { echo "resume.sh: $1 is not the object" >&2; exit 1; }
}

declare -A FULL AGAIN
for dir in up down; do
    FULL[$dir]=""
    AGAIN[$dir]=""
done

# Up.
for ((i = 1; i <= RUNS; ++i)); do
    FULL[up]+="$(timed "${MCX[@]}" cp "$SOURCE" "link/bench/full-$i.bin")"$'\n'
    check_object "full-$i.bin"
done
full_up=$(printf '%s' "${FULL[up]}" | median)
for ((i = 1; i <= RUNS; ++i)); do
    AGAIN[up]+="$(killed_then_again "$(echo "$full_up * $KILL_AT / 100" | bc -l)" \
        "${MCX[@]}" cp "$SOURCE" "link/bench/again-$i.bin")"$'\n'
    check_object "again-$i.bin"
done

# Down.
"${MCX[@]}" cp "$SOURCE" direct/bench/object.bin >/dev/null
mkdir -p "$WORK/down"
for ((i = 1; i <= RUNS; ++i)); do
    rm -f "$WORK/down/full.bin"
    FULL[down]+="$(timed "${MCX[@]}" cp link/bench/object.bin "$WORK/down/full.bin")"$'\n'
    check_file "$WORK/down/full.bin"
done
full_down=$(printf '%s' "${FULL[down]}" | median)
for ((i = 1; i <= RUNS; ++i)); do
    rm -f "$WORK/down/again.bin"
    AGAIN[down]+="$(killed_then_again "$(echo "$full_down * $KILL_AT / 100" | bc -l)" \
        "${MCX[@]}" cp link/bench/object.bin "$WORK/down/again.bin")"$'\n'
    check_file "$WORK/down/again.bin"
    leftover=$(find "$WORK/down" -name '.mc-partial-*' | wc -l)
    [ "$leftover" = 0 ] || { echo "resume.sh: a partial file was left" >&2; exit 1; }
done

echo "| ${SIZE_MIB} MiB through the link model ($LINK_RATE B/s, $LINK_DELAY_MS ms) | full run (s, median of $RUNS) | run after a kill at $KILL_AT% (s, median; each) | ratio |"
echo "|---|---|---|---|"
for dir in up down; do
    full=$(printf '%s' "${FULL[$dir]}" | median)
    again=$(printf '%s' "${AGAIN[$dir]}" | median)
    each=$(printf '%s' "${AGAIN[$dir]}" | awk '{printf "%s%.2f", (NR > 1 ? ", " : ""), $1}')
    printf '| %s | %.2f | %.2f (%s) | %.2fx |\n' "$dir" "$full" "$again" "$each" \
        "$(echo "$again / $full" | bc -l)"
done
