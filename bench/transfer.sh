#!/usr/bin/env bash
# Transfer benchmark: our client `mc`, rclone and curl (one raw signed request, the reference)
# against one local S3 server over HTTPS on loopback, in one run.
#   1 GiB upload and download, 1,000 uploads of 4 KiB (one process per file, as the program runs
#   the client), listing 1,000 objects. Wall time medians over RUNS runs and the peak RSS of the
#   client process, measured with GNU time. Prints a Markdown table and the goal ratios.
#   The same transfers run a second time in each run through the link model (bench/linkproxy.js,
#   a proxy in front of the same server that holds each connection to LINK_RATE bytes/s in each
#   direction and every chunk LINK_DELAY_MS ms, as a long-distance link does): a second table.
#   mc runs with its defaults (parts from 16 MiB, several at a time; several streams per
#   download) and, as the reference of one stream, in one PUT / one download stream
#   ("mc-single"); directly it also runs once more with OMBRIX_MC_PROGRESS set, for what the
#   progress lines cost (wall and CPU).
# Usage: bench/transfer.sh   (RUNS=3 SMALL_FILES=1000 BIG_MIB=1024 MC=build/ombrix/mc to change;
#   LINK_RATE=16000000 LINK_DELAY_MS=10 for the link model; LINK=0 leaves it out)
#   The 1,000 one-process uploads of rclone take about 150 ms each, so they run RCLONE_SMALL_RUNS
#   times (default 1) rather than RUNS times; everything else runs RUNS times.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MC=${MC:-$ROOT/build/ombrix/mc}
RUNS=${RUNS:-3}
LIST_RUNS=${LIST_RUNS:-9}
RCLONE_SMALL_RUNS=${RCLONE_SMALL_RUNS:-1}
SMALL_FILES=${SMALL_FILES:-1000}
BIG_MIB=${BIG_MIB:-1024}
LINK=${LINK:-1}
LINK_RATE=${LINK_RATE:-16000000}
LINK_DELAY_MS=${LINK_DELAY_MS:-10}
# mc in one stream each way: one PUT (the threshold above any size) and one download stream.
MC_SINGLE=(env OMBRIX_MC_MULTIPART_THRESHOLD=$((5 << 30)) OMBRIX_MC_DOWNLOAD_STREAMS=1)
ACCESS_KEY=BENCHKEY
SECRET_KEY=bench-secret-key
GNU_TIME=/usr/bin/time

for tool in node openssl curl rclone "$GNU_TIME"; do
    command -v "$tool" >/dev/null || { echo "transfer.sh: $tool is missing" >&2; exit 1; }
done
HAVE_MC=0
[ -x "$MC" ] && HAVE_MC=1

BENCH_BUCKETS="bench many"
. "$ROOT/bench/common.sh"
bench_setup bench
if ((LINK)); then
    bench_link "$LINK_RATE" "$LINK_DELAY_MS"
    LINK_ENDPOINT=https://localhost:$LINK_PORT
fi

# --- clients -------------------------------------------------------------------------------------
CURL=(curl -sS --fail --cacert "$WORK/ca.pem" --aws-sigv4 aws:amz:us-east-1:s3
    --user "$ACCESS_KEY:$SECRET_KEY" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")

# rclone refuses to start while AWS_CA_BUNDLE is set; it gets the CA with --ca-cert.
unset AWS_CA_BUNDLE
export RCLONE_CONFIG="$WORK/rclone.conf" RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other \
    RCLONE_CONFIG_BENCH_ACCESS_KEY_ID=$ACCESS_KEY RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY=$SECRET_KEY \
    RCLONE_CONFIG_BENCH_ENDPOINT=$ENDPOINT RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE=true
# The same account through the link model: remote "link".
export RCLONE_CONFIG_LINK_TYPE=s3 RCLONE_CONFIG_LINK_PROVIDER=Other \
    RCLONE_CONFIG_LINK_ACCESS_KEY_ID=$ACCESS_KEY RCLONE_CONFIG_LINK_SECRET_ACCESS_KEY=$SECRET_KEY \
    RCLONE_CONFIG_LINK_ENDPOINT=${LINK_ENDPOINT:-} RCLONE_CONFIG_LINK_FORCE_PATH_STYLE=true
: >"$RCLONE_CONFIG"
RCLONE=(rclone --ca-cert "$WORK/ca.pem")

if ((HAVE_MC)); then
    bench_mc_alias bench "$ENDPOINT"
    ((LINK)) && bench_mc_alias link "$LINK_ENDPOINT"
fi
MCX=("$MC" --config-dir "$MC_DIR")

# --- measuring -----------------------------------------------------------------------------------
declare -A WALL RSS CPU

# measure NAME COMMAND...: one run; appends wall seconds, peak RSS (KiB) and CPU seconds (user +
# system) to the named series.
measure() {
    local name=$1
    shift
    # The previous transfer's dirty pages are flushed first: otherwise whichever client comes
    # next pays for them (a client that syncs its download also commits the server's last upload).
    sync
    "$GNU_TIME" -f '%e %M %U %S' -o "$WORK/time" "$@" >/dev/null
    read -r wall rss user sys <"$WORK/time"
    WALL[$name]+="$wall "
    RSS[$name]+="$rss "
    CPU[$name]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') "
}

# many NAME COUNT COMMAND-PREFIX...: COUNT processes, one per small file, timed as one.
many() {
    local name=$1 count=$2
    shift 2
    local start end rss=0 i r
    start=$(date +%s.%N)
    for ((i = 0; i < count; i++)); do
        "$GNU_TIME" -f '%M' -o "$WORK/time" "$@" "$WORK/small/$i" "$i" >/dev/null
        read -r r <"$WORK/time"
        ((r > rss)) && rss=$r
    done
    end=$(date +%s.%N)
    WALL[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') "
    RSS[$name]+="$rss "
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
maxof() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }

# The small uploads run under GNU time through bash -c, so the command arrays go in as text.
CURL_TEXT=$(printf '%q ' "${CURL[@]}")
RCLONE_TEXT=$(printf '%q ' "${RCLONE[@]}")
MC_TEXT=$(printf '%q ' "${MCX[@]}")

echo "Preparing files... (load average $(cut -d" " -f1-3 /proc/loadavg))" >&2
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/big"
mkdir -p "$WORK/small"
for ((i = 0; i < SMALL_FILES; i++)); do head -c 4096 /dev/urandom >"$WORK/small/$i"; done
# The listing bucket: 1,000 objects.
for ((i = 0; i < 1000; i += 50)); do
    pids=()
    for ((j = i; j < i + 50; j++)); do
        "${CURL[@]}" -T "$WORK/small/$((j % SMALL_FILES))" "$ENDPOINT/many/object-$(printf %04d "$j")" -o /dev/null &
        pids+=($!)
    done
    wait "${pids[@]}"
done

TOOLS=(curl rclone "rclone-single")
((HAVE_MC)) && TOOLS=(mc "${TOOLS[@]}")

for ((run = 1; run <= RUNS; run++)); do
    echo "Run $run of $RUNS..." >&2
    # 1 GiB upload and download.
    measure curl-up "${CURL[@]}" -T "$WORK/big" "$ENDPOINT/bench/big" -o /dev/null
    measure rclone-up "${RCLONE[@]}" copyto -I "$WORK/big" bench:bench/big
    # rclone with multipart switched off: the cost of multipart on this server.
    measure rclone-single-up "${RCLONE[@]}" --s3-upload-cutoff 5G copyto -I "$WORK/big" bench:bench/big
    if ((HAVE_MC)); then
        measure mc-up "${MCX[@]}" cp "$WORK/big" bench/bench/big
        measure mc-single-up "${MC_SINGLE[@]}" "${MCX[@]}" cp "$WORK/big" bench/bench/big
        measure mc-progress-up env OMBRIX_MC_PROGRESS="$WORK/progress" "${MCX[@]}" cp "$WORK/big" bench/bench/big
        rm -f "$WORK/progress"
    fi
    for tool in "${TOOLS[@]}"; do
        [ "$tool" = rclone-single ] && continue
        rm -f "$WORK/down"
        case $tool in
        curl) measure curl-down "${CURL[@]}" -o "$WORK/down" "$ENDPOINT/bench/big" ;;
        rclone) measure rclone-down "${RCLONE[@]}" copyto -I bench:bench/big "$WORK/down" ;;
        mc) measure mc-down "${MCX[@]}" cp bench/bench/big "$WORK/down" ;;
        esac
        cmp -s "$WORK/big" "$WORK/down" || { echo "$tool download differs" >&2; exit 1; }
    done
    if ((HAVE_MC)); then
        rm -f "$WORK/down"
        measure mc-single-down "${MC_SINGLE[@]}" "${MCX[@]}" cp bench/bench/big "$WORK/down"
        rm -f "$WORK/down"
        measure mc-progress-down env OMBRIX_MC_PROGRESS="$WORK/progress" "${MCX[@]}" cp bench/bench/big "$WORK/down"
        cmp -s "$WORK/big" "$WORK/down" || { echo "mc download with progress differs" >&2; exit 1; }
        rm -f "$WORK/progress"
    fi
    rm -f "$WORK/down"
    # One process per 4 KiB file.
    many curl-small "$SMALL_FILES" bash -c "CURL=($CURL_TEXT); \"\${CURL[@]}\" -T \"\$1\" \"$ENDPOINT/bench/small-\$2\" -o /dev/null" _
    ((run <= RCLONE_SMALL_RUNS)) &&
        many rclone-small "$SMALL_FILES" bash -c "RCLONE=($RCLONE_TEXT); \"\${RCLONE[@]}\" copyto -I \"\$1\" \"bench:bench/small-\$2\"" _
    ((HAVE_MC)) && many mc-small "$SMALL_FILES" bash -c "MCX=($MC_TEXT); \"\${MCX[@]}\" cp \"\$1\" \"bench/bench/small-\$2\"" _

    # The same through the link model.
    ((LINK)) || continue
    measure link-curl-up "${CURL[@]}" -T "$WORK/big" "$LINK_ENDPOINT/bench/big" -o /dev/null
    measure link-rclone-up "${RCLONE[@]}" copyto -I "$WORK/big" link:bench/big
    ((HAVE_MC)) && measure link-mc-up "${MCX[@]}" cp "$WORK/big" link/bench/big
    ((HAVE_MC)) && measure link-mc-single-up "${MC_SINGLE[@]}" "${MCX[@]}" cp "$WORK/big" link/bench/big
    for tool in "${TOOLS[@]}"; do
        [ "$tool" = rclone-single ] && continue
        rm -f "$WORK/down"
        case $tool in
        curl) measure link-curl-down "${CURL[@]}" -o "$WORK/down" "$LINK_ENDPOINT/bench/big" ;;
        rclone) measure link-rclone-down "${RCLONE[@]}" copyto -I link:bench/big "$WORK/down" ;;
        mc) measure link-mc-down "${MCX[@]}" cp link/bench/big "$WORK/down" ;;
        esac
        cmp -s "$WORK/big" "$WORK/down" || { echo "$tool download through the link differs" >&2; exit 1; }
    done
    if ((HAVE_MC)); then
        rm -f "$WORK/down"
        measure link-mc-single-down "${MC_SINGLE[@]}" "${MCX[@]}" cp link/bench/big "$WORK/down"
    fi
    rm -f "$WORK/down"
    many link-curl-small "$SMALL_FILES" bash -c "CURL=($CURL_TEXT); \"\${CURL[@]}\" -T \"\$1\" \"$LINK_ENDPOINT/bench/small-\$2\" -o /dev/null" _
    ((run <= RCLONE_SMALL_RUNS)) &&
        many link-rclone-small "$SMALL_FILES" bash -c "RCLONE=($RCLONE_TEXT); \"\${RCLONE[@]}\" copyto -I \"\$1\" \"link:bench/small-\$2\"" _
    ((HAVE_MC)) && many link-mc-small "$SMALL_FILES" bash -c "MCX=($MC_TEXT); \"\${MCX[@]}\" cp \"\$1\" \"link/bench/small-\$2\"" _
done
# The bash -c wrapper costs every small upload the same; measure it to subtract.
for ((run = 1; run <= RUNS; run++)); do
    many shell-small "$SMALL_FILES" bash -c 'true' _
done

echo "Listing..." >&2
for ((run = 1; run <= LIST_RUNS; run++)); do
    measure curl-list "${CURL[@]}" "$ENDPOINT/many?list-type=2" -o "$WORK/listing"
    measure rclone-list "${RCLONE[@]}" lsf bench:many
    ((HAVE_MC)) && measure mc-list "${MCX[@]}" ls bench/many/
    if ((LINK)); then
        measure link-curl-list "${CURL[@]}" "$LINK_ENDPOINT/many?list-type=2" -o "$WORK/link-listing"
        measure link-rclone-list "${RCLONE[@]}" lsf link:many
        ((HAVE_MC)) && measure link-mc-list "${MCX[@]}" ls link/many/
    fi
done
grep -o '<Key>' "$WORK/listing" | wc -l | grep -qx 1000 || { echo "listing is not 1,000 objects" >&2; exit 1; }

# --- report --------------------------------------------------------------------------------------
med() { echo "${WALL[$1]:-}" | median; }
peak() { local k; k=$(echo "${RSS[$1]:-}" | maxof); [ -n "$k" ] && echo "$((k / 1024))" || echo "-"; }
cpu() { echo "${CPU[$1]:-}" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
shell=$(med shell-small)
small() { awk -v a="$(med "$1")" -v s="$shell" 'BEGIN { if (a == "-") print "-"; else printf "%.2f", a - s }'; }

echo
echo "| client | $BIG_MIB MiB PUT s | $BIG_MIB MiB GET s | $SMALL_FILES x 4 KiB PUT s (wrapper subtracted) | list 1,000 s | peak RSS MiB (PUT/GET/small/list) |"
echo "|---|---|---|---|---|---|"
for tool in "${TOOLS[@]}"; do
    if [ "$tool" = mc ] && ((!HAVE_MC)); then continue; fi
    echo "| $tool | $(med "$tool-up") | $(med "$tool-down") | $(small "$tool-small") | $(med "$tool-list") | $(peak "$tool-up") / $(peak "$tool-down") / $(peak "$tool-small") / $(peak "$tool-list") |"
done
((HAVE_MC)) || echo "| mc | not measured yet | | | | |"
echo
echo "Shell wrapper for $SMALL_FILES runs: ${shell} s (subtracted above)."
if ((HAVE_MC)); then
    echo
    echo "Goals (ratios to curl in this run):"
    echo "- $BIG_MIB MiB PUT: $(ratio "$(med mc-up)" "$(med curl-up)") x curl (goal <= 1.5)"
    echo "- $BIG_MIB MiB GET: $(ratio "$(med mc-down)" "$(med curl-down)") x curl (goal <= 1.2)"
    echo "- $SMALL_FILES one-file runs: $(ratio "$(small mc-small)" "$(small curl-small)") x curl (goal <= 1.0)"
    echo "- list 1,000: $(ratio "$(med mc-list)" "$(med curl-list)") x curl (goal <= 1.5)"
    echo "- peak RSS: $(peak mc-up) / $(peak mc-down) / $(peak mc-small) / $(peak mc-list) MiB (goal < 64)"
    echo "- mc in one stream: PUT $(med mc-single-up) s, GET $(med mc-single-down) s, peak RSS $(peak mc-single-up) / $(peak mc-single-down) MiB"
    echo "- progress lines (OMBRIX_MC_PROGRESS set): PUT $(med mc-progress-up) s against $(med mc-up) s, CPU $(cpu mc-progress-up) s against $(cpu mc-up) s; GET $(med mc-progress-down) s against $(med mc-down) s, CPU $(cpu mc-progress-down) s against $(cpu mc-down) s (goal: under 1% more)"
fi
echo "- multipart on this server: rclone multipart PUT $(med rclone-up) s, single PUT $(med rclone-single-up) s"
echo "- runs: $RUNS (rclone's one-file uploads: $RCLONE_SMALL_RUNS), listing $LIST_RUNS; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
((LINK)) || exit 0

grep -o '<Key>' "$WORK/link-listing" | wc -l | grep -qx 1000 || { echo "listing through the link is not 1,000 objects" >&2; exit 1; }
echo
echo "Through the link model: $LINK_RATE bytes/s per connection in each direction, $LINK_DELAY_MS ms per chunk."
echo
echo "| client | $BIG_MIB MiB PUT s | $BIG_MIB MiB GET s | $SMALL_FILES x 4 KiB PUT s (wrapper subtracted) | list 1,000 s | peak RSS MiB (PUT/GET/small/list) |"
echo "|---|---|---|---|---|---|"
for tool in "${TOOLS[@]}"; do
    [ "$tool" = rclone-single ] && continue
    t=link-$tool
    echo "| $tool | $(med "$t-up") | $(med "$t-down") | $(small "$t-small") | $(med "$t-list") | $(peak "$t-up") / $(peak "$t-down") / $(peak "$t-small") / $(peak "$t-list") |"
done
((HAVE_MC)) && echo "| mc in one stream each way | $(med link-mc-single-up) | $(med link-mc-single-down) | - | - | $(peak link-mc-single-up) / $(peak link-mc-single-down) / - / - |"
echo
one=$(awk -v r="$LINK_RATE" -v m="$BIG_MIB" 'BEGIN { printf "%.2f", m * 1048576 / r }')
echo "- one stream at $LINK_RATE bytes/s needs at least $one s for $BIG_MIB MiB"
if ((HAVE_MC)); then
    echo "- PUT: mc one stream / mc $(ratio "$(med link-mc-single-up)" "$(med link-mc-up)") (goal >= 3); mc / rclone $(ratio "$(med link-mc-up)" "$(med link-rclone-up)") (goal < 1)"
    echo "- GET: mc one stream / mc $(ratio "$(med link-mc-single-down)" "$(med link-mc-down)") (goal >= 3); mc / rclone $(ratio "$(med link-mc-down)" "$(med link-rclone-down)") (goal < 1)"
fi
# rclone 1.60 goes parallel only above its own cutoffs; below them it is one stream too.
echo "- rclone sends in parts from 200 MiB (--s3-upload-cutoff) and downloads in several streams from 250 MiB (--multi-thread-cutoff)"
