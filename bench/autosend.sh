#!/usr/bin/env bash
# Automatic-sending benchmark: change detection and the folder choice beside a
# plain readdir + statx walk of the same 100,000-file tree (1,000 folders), the
# start-up load of a 100,000-line log/sync, a lap over 10,000 sent records, and
# 1,000 files of 4 KiB sent by the page's worker beside the 1,000 client runs
# alone against the local S3 server on loopback. Prints a Markdown table.
# With --latency: the time from a file closed in the watched folder to its
# object on the server, 20 files one after another while sending is idle.
# With --idle: the tree's records all sent, a start that rebuilds the journal,
# a restart, the first pass, then IDLE_SECONDS (60) idle with the real timers:
# CPU from /proc/self/stat, resident memory, client runs (none expected).
# Usage: bench/autosend.sh [WORK_DIR] [--latency|--idle]   (FOLDERS=1000 PER_FOLDER=100 SMALL_FILES=1000)
#   The tree is made once in WORK_DIR (default /var/tmp/ombrix-bench-autosend) and kept.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
WORK=${1:-/var/tmp/ombrix-bench-autosend}
mkdir -p "$WORK"
cmake --build "$BUILD" -j2 --target bench_autosend mc program_folder >/dev/null
echo "Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%F %H:%M UTC')"
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BUILD/tests/e2e/bench_autosend" "$WORK" "${@:2}"
echo "Load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
