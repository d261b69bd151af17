# Shared by the transfer benchmarks (sourced): a work folder, the local S3 server over HTTPS on
# 127.0.0.1, link models in front of it, and mc's configuration. Everything started here is
# stopped and removed on exit.
#   bench_setup NAME          WORK (under BENCH_DIR, default /var/tmp), the server: PORT, ENDPOINT
#   bench_link RATE DELAY_MS  starts a link model in front of the server: LINK_PORT
#   bench_mc_alias NAME URL   defines NAME for the server's account in MC_DIR (MC must be set)
# Callers set ROOT, ACCESS_KEY, SECRET_KEY and the server's buckets in BENCH_BUCKETS.

BENCH_PIDS=()
bench_cleanup() {
    local pid
    for pid in "${BENCH_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

# read_port FIFO WHAT: the port a node server of ours printed as "PORT <n>".
bench_read_port() {
    local word port
    read -r -t 30 word port <"$1" || { echo "$2 did not start" >&2; return 1; }
    [ "$word" = PORT ] || { echo "unexpected $2 output: $word" >&2; return 1; }
    echo "$port"
}

bench_setup() {
    [ -d "$ROOT/tests/server/node_modules/s3rver" ] || { echo "$1: run npm ci in tests/server" >&2; exit 1; }
    # The data folder, the files and the server's store sit on the same disk.
    WORK=$(mktemp -d "${BENCH_DIR:-/var/tmp}/ombrix-$1.XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -keyout "$WORK/key.pem" -out "$WORK/ca.pem" -subj /CN=localhost \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
    mkfifo "$WORK/port"
    local buckets=() b
    for b in ${BENCH_BUCKETS:-bench}; do buckets+=(--bucket "$b"); done
    node "$ROOT/tests/server/server.js" --directory "$WORK/store" --access-key "$ACCESS_KEY" \
        --secret-key "$SECRET_KEY" --cert "$WORK/ca.pem" --key "$WORK/key.pem" "${buckets[@]}" \
        >"$WORK/port" 2>"$WORK/server.log" &
    BENCH_PIDS+=($!)
    PORT=$(bench_read_port "$WORK/port" server) || { cat "$WORK/server.log" >&2; exit 1; }
    ENDPOINT=https://localhost:$PORT
    MC_DIR=$WORK/mc
    mkdir -p "$MC_DIR/certs/CAs"
    cp "$WORK/ca.pem" "$MC_DIR/certs/CAs/bench.pem"
}

bench_link() {
    local fifo
    fifo=$(mktemp -u "$WORK/link-port.XXXXXX")
    mkfifo "$fifo"
    node "$ROOT/bench/linkproxy.js" --target-port "$PORT" --rate "$1" --delay-ms "$2" \
        >"$fifo" 2>>"$WORK/link.log" &
    BENCH_PIDS+=($!)
    LINK_PORT=$(bench_read_port "$fifo" "link proxy") || { cat "$WORK/link.log" >&2; exit 1; }
}

bench_mc_alias() {
    printf '%s\n%s\n' "$ACCESS_KEY" "$SECRET_KEY" | "$MC" --config-dir "$MC_DIR" alias set "$1" "$2" >/dev/null
}
