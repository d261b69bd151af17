#!/usr/bin/env bash
# Upload page benchmark: what the upload run adds to the client runs it makes
# (goal: at most 10% over FILES runs of the client alone, 4 KiB files), and the
# time to open the page on a "log/file_sync" of RECORD_LINES lines (goal: under
# 0.5 s). Both against the local S3 server over HTTPS on loopback with the real
# `mc`, the window offscreen. Prints Markdown rows for bench/RESULTS.md.
# Usage: bench/upload.sh   (FILES=1000 RUNS=3 RECORD_LINES=10000 BUILD=build to change)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FILES=${FILES:-1000}
RUNS=${RUNS:-3}
RECORD_LINES=${RECORD_LINES:-10000}

[ -d "$ROOT/tests/server/node_modules/s3rver" ] || { echo "upload.sh: run npm ci in tests/server" >&2; exit 1; }
cmake --build "$BUILD" -j2 --target bench_uploadrun mc program_folder >/dev/null
echo "FILES=$FILES RUNS=$RUNS RECORD_LINES=$RECORD_LINES, $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BUILD/tests/e2e/bench_uploadrun" "$FILES" "$RUNS" "$RECORD_LINES"
