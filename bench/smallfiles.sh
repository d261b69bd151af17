#!/usr/bin/env bash
# Many small files: FILES files of 4 KiB through the program's upload run,
# through automatic sending from start-up and dropped into the watched folder of
# the running program, with each number of client runs at
# once in RUNS_LIST, beside `rclone copy` of the same folder with its defaults,
# in the same run: directly (local S3 server over HTTPS on loopback) and through
# the link model (bench/linkproxy.js: LINK_RATE bytes/s per connection each way,
# LINK_DELAY_MS per chunk). Prints Markdown rows for bench/RESULTS.md.
# Usage: bench/smallfiles.sh   (FILES=200 RUNS_LIST=1,2,4,8 LINK=1 BUILD=build to change;
# BATCH=N files a client run, UPLOAD_ONLY=1 without automatic sending, AUTO_ONLY=1 without
# the upload run,
# FILE_BYTES=N each file's size)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FILES=${FILES:-200}
FILE_BYTES=${FILE_BYTES:-4096}
export FILE_BYTES
SIZE_TEXT="$((FILE_BYTES / 1024)) KiB"
RUNS_LIST=${RUNS_LIST:-1,2,4,8}
LINK=${LINK:-1}
LINK_RATE=${LINK_RATE:-16000000}
LINK_DELAY_MS=${LINK_DELAY_MS:-10}
ACCESS_KEY=smallfiles
SECRET_KEY=smallfiles-secret-5566
BENCH_BUCKETS=bench
# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
for tool in node openssl rclone; do
    command -v "$tool" >/dev/null || { echo "smallfiles.sh: $tool is missing" >&2; exit 1; }
done
cmake --build "$BUILD" -j2 --target bench_smallfiles mc program_folder >/dev/null
MC=$BUILD/ombrix/mc
bench_setup smallfiles
((LINK)) && bench_link "$LINK_RATE" "$LINK_DELAY_MS"

mkdir -p "$WORK/folder"
for ((k = 0; k < FILES; k++)); do head -c "$FILE_BYTES" /dev/urandom >"$WORK/folder/small-$k.bin"; done
# rclone refuses to start while AWS_CA_BUNDLE is set; it gets the CA with --ca-cert.
unset AWS_CA_BUNDLE
export RCLONE_CONFIG="$WORK/rclone.conf"
: >"$RCLONE_CONFIG"
RCLONE=(rclone --ca-cert "$WORK/ca.pem")
echo "FILES=$FILES RUNS_LIST=$RUNS_LIST, link $LINK_RATE B/s $LINK_DELAY_MS ms, $(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| path | what | files | time | note |"
echo "|---|---|---|---|---|"
paths=(direct)
((LINK)) && paths+=(link)
for path in "${paths[@]}"; do
    endpoint=$ENDPOINT
    [ "$path" = link ] && endpoint=https://localhost:$LINK_PORT
    export RCLONE_CONFIG_B_TYPE=s3 RCLONE_CONFIG_B_PROVIDER=Other RCLONE_CONFIG_B_ACCESS_KEY_ID=$ACCESS_KEY \
        RCLONE_CONFIG_B_SECRET_ACCESS_KEY=$SECRET_KEY RCLONE_CONFIG_B_ENDPOINT=$endpoint \
        RCLONE_CONFIG_B_FORCE_PATH_STYLE=true
    start=$(date +%s.%N)
    "${RCLONE[@]}" copy "$WORK/folder" "b:bench/rclone-$path"
    end=$(date +%s.%N)
    printf '| %s | rclone copy of the folder (defaults) | %d x %s | %.2f s | |\n' "$path" "$FILES" "$SIZE_TEXT" "$(echo "$end - $start" | bc)"
    bench_mc_alias ombrix "$endpoint"
    OMBRIX_MC_CONFIG_DIR=$MC_DIR QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
        "$BUILD/tests/e2e/bench_smallfiles" "$FILES" "$RUNS_LIST" "$path"
    start=$(date +%s.%N)
    "${RCLONE[@]}" copy "$WORK/folder" "b:bench/rclone-again-$path"
    end=$(date +%s.%N)
    printf '| %s | rclone copy again, after the program | %d x %s | %.2f s | |\n' "$path" "$FILES" "$SIZE_TEXT" "$(echo "$end - $start" | bc)"
done
echo "Load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
