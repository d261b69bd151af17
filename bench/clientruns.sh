#!/usr/bin/env bash
# Small-file benchmark: COUNT files of 4 KiB sent as COUNT runs of our client `mc`, one after
# another (as the upload run and the automatic sending run it: one process per file), against
# `rclone copy` of the same folder in one process with its defaults, in one run; directly over
# HTTPS on loopback and through the link model (bench/linkproxy.js).
#   mc                 the client as built, keeping each server's TLS session between runs
#   mc-no-session      the same client with its kept sessions removed before every run: each run
#                      makes a full TLS handshake, as before sessions were kept
#   mc-base            with MC_BASE=<an older mc>: that build, for the before and after of a change
#   mc --version       COUNT runs that only start and end: the process start alone
# For each: the wall time of the COUNT runs (the sum of each run's own wall time, so the removal
# of the sessions between runs is not counted), the client's CPU per file (user + system) and the
# peak RSS of one run. Medians over RUNS. Prints Markdown tables and the ratios to rclone.
# Usage: bench/clientruns.sh   (RUNS=3 COUNT=200 MC=build/ombrix/mc MC_BASE= LINK=1
#   LINK_RATE=16000000 LINK_DELAY_MS=10)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MC=${MC:-$ROOT/build/ombrix/mc}
MC_BASE=${MC_BASE:-}
RUNS=${RUNS:-3}
COUNT=${COUNT:-200}
LINK=${LINK:-1}
LINK_RATE=${LINK_RATE:-16000000}
LINK_DELAY_MS=${LINK_DELAY_MS:-10}
ACCESS_KEY=BENCHKEY
SECRET_KEY=bench-secret-key
GNU_TIME=/usr/bin/time

for tool in node openssl rclone "$GNU_TIME"; do
    command -v "$tool" >/dev/null || { echo "clientruns.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$MC" ] || { echo "clientruns.sh: $MC is not built" >&2; exit 1; }
[ -z "$MC_BASE" ] || [ -x "$MC_BASE" ] || { echo "clientruns.sh: $MC_BASE is missing" >&2; exit 1; }

BENCH_BUCKETS="bench"
. "$ROOT/bench/common.sh"
bench_setup clientruns
PATHS=(direct)
if ((LINK)); then
    bench_link "$LINK_RATE" "$LINK_DELAY_MS"
    PATHS+=(link)
fi

unset AWS_CA_BUNDLE
export RCLONE_CONFIG="$WORK/rclone.conf"
: >"$RCLONE_CONFIG"
# rclone remotes "direct" and "link": the same account, straight or through the link model.
for path in "${PATHS[@]}"; do
    upper=${path^^}
    port=$PORT
    [ "$path" = link ] && port=$LINK_PORT
    export "RCLONE_CONFIG_${upper}_TYPE=s3" "RCLONE_CONFIG_${upper}_PROVIDER=Other" \
        "RCLONE_CONFIG_${upper}_ACCESS_KEY_ID=$ACCESS_KEY" \
        "RCLONE_CONFIG_${upper}_SECRET_ACCESS_KEY=$SECRET_KEY" \
        "RCLONE_CONFIG_${upper}_ENDPOINT=https://localhost:$port" \
        "RCLONE_CONFIG_${upper}_FORCE_PATH_STYLE=true"
    bench_mc_alias "$path" "https://localhost:$port"
done
RCLONE=(rclone --ca-cert "$WORK/ca.pem")

mkdir -p "$WORK/small"
for ((i = 0; i < COUNT; i++)); do head -c 4096 /dev/urandom >"$WORK/small/file-$i"; done

declare -A WALL CPU RSS

# series NAME PATH BINARY [fresh]: COUNT runs of BINARY, one per file; with fresh, the kept
# sessions are removed before every run.
series() {
    local name=$1 path=$2 mc=$3 fresh=${4:-} i wall=0 cpu=0 rss=0 w u s r
    rm -rf "$MC_DIR/sessions"
    for ((i = 0; i < COUNT; i++)); do
        [ -n "$fresh" ] && rm -rf "$MC_DIR/sessions"
        "$GNU_TIME" -f '%e %U %S %M' -o "$WORK/time" \
            "$mc" --config-dir "$MC_DIR" cp "$WORK/small/file-$i" "$path/bench/$name-$run/file-$i" >/dev/null
        read -r w u s r <"$WORK/time"
        wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { printf "%.3f", a + b }')
        cpu=$(awk -v a="$cpu" -v b="$u" -v c="$s" 'BEGIN { printf "%.3f", a + b + c }')
        ((r > rss)) && rss=$r
    done
    WALL[$path-$name]+="$wall "
    CPU[$path-$name]+="$(awk -v c="$cpu" -v n="$COUNT" 'BEGIN { printf "%.1f", 1000 * c / n }') "
    RSS[$path-$name]+="$rss "
}

# starts NAME BINARY: COUNT runs that only print the version.
starts() {
    local i start end
    "$GNU_TIME" -f '%U %S %M' -o "$WORK/time" bash -c \
        "for ((i = 0; i < $COUNT; i++)); do \"\$0\" --version; done" "$2" >/dev/null
    read -r u s r <"$WORK/time"
    CPU[start-$1]+="$(awk -v u="$u" -v s="$s" -v n="$COUNT" 'BEGIN { printf "%.1f", 1000 * (u + s) / n }') "
    RSS[start-$1]+="$r "
}

MCS=(mc mc-no-session)
[ -n "$MC_BASE" ] && MCS+=(mc-base)

for ((run = 1; run <= RUNS; run++)); do
    echo "Run $run of $RUNS... (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    for path in "${PATHS[@]}"; do
        sync
        start=$(date +%s.%N)
        "$GNU_TIME" -f '%U %S %M' -o "$WORK/time" \
            "${RCLONE[@]}" copy "$WORK/small" "$path:bench/rclone-$run" >/dev/null 2>&1
        end=$(date +%s.%N)
        read -r u s r <"$WORK/time"
        WALL[$path-rclone]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') "
        CPU[$path-rclone]+="$(awk -v u="$u" -v s="$s" -v n="$COUNT" 'BEGIN { printf "%.1f", 1000 * (u + s) / n }') "
        RSS[$path-rclone]+="$r "
        sync
        series mc "$path" "$MC"
        sync
        series mc-no-session "$path" "$MC" fresh
        if [ -n "$MC_BASE" ]; then
            sync
            series mc-base "$path" "$MC_BASE"
        fi
    done
    starts mc "$MC"
    [ -n "$MC_BASE" ] && starts mc-base "$MC_BASE"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
maxof() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
med() { echo "${WALL[$1]:-}" | median; }
cpu() { echo "${CPU[$1]:-}" | median; }
peak() { local k; k=$(echo "${RSS[$1]:-}" | maxof); [ -n "$k" ] && awk -v k="$k" 'BEGIN { printf "%.1f", k / 1024 }' || echo "-"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

for path in "${PATHS[@]}"; do
    echo
    if [ "$path" = link ]; then
        echo "Through the link model: $LINK_RATE bytes/s per connection in each direction, $LINK_DELAY_MS ms per chunk."
    else
        echo "Directly (loopback, HTTPS):"
    fi
    echo
    echo "| $COUNT x 4 KiB | wall s | ratio to rclone | client CPU per file ms | peak RSS MiB |"
    echo "|---|---|---|---|---|"
    for tool in rclone "${MCS[@]}"; do
        echo "| $tool | $(med "$path-$tool") | $(ratio "$(med "$path-$tool")" "$(med "$path-rclone")") | $(cpu "$path-$tool") | $(peak "$path-$tool") |"
    done
done
echo
echo "Process start alone ($COUNT runs of \`mc --version\`): CPU per run $(cpu start-mc) ms, peak RSS $(peak start-mc) MiB$([ -n "$MC_BASE" ] && echo "; base build $(cpu start-mc-base) ms, $(peak start-mc-base) MiB")."
echo "Runs: $RUNS; rclone's CPU is that of its one process over the $COUNT files; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
