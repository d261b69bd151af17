#!/usr/bin/env bash
# Record files benchmark: the upload page opened on a long "log/file_sync" and
# the automatic-sending page's start-up on a long "log/sync", LINES lines each
# (goal: shown within 1 s), then 50 MB of lines and 50 MB without a line break
# (goal: the window never held, memory bounded), and the start-up on LINES
# sent records with "sent.db" lost (the journal rebuilt). The window offscreen. Prints
# Markdown rows for bench/RESULTS.md.
# Usage: bench/records.sh   (LINES=100000 MEGABYTES=50 BUILD=build to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" -j2 --target bench_records >/dev/null
echo "LINES=${LINES:-100000} MEGABYTES=${MEGABYTES:-50}, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BUILD/tests/e2e/bench_records" "${LINES:-100000}" "${MEGABYTES:-50}"
