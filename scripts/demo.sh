# The local demo provider for ./run: the S3 server with a demo account and
# bucket, and the provider's web side, both on 127.0.0.1 over HTTPS with a CA of
# their own. Sourced, not run. State lives in build/demo/ and is kept between
# runs (the account's password, the bucket's files); delete it to start afresh.

OMBRIX_DEMO_S3_PORT=47444
OMBRIX_DEMO_WEB_PORT=47443
OMBRIX_DEMO_PIDS=()

ombrix_demo_certificates() { # dir
    local dir=$1
    [ -f "$dir/server.crt" ] && return 0
    mkdir -p "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=Ombrix demo CA" -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName = DNS:localhost,DNS:demo.localhost,IP:127.0.0.1\n' >"$dir/san.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
        -CAcreateserial -days 825 -extfile "$dir/san.ext" -out "$dir/server.crt" 2>/dev/null
    chmod 600 "$dir"/*.key
}

# Starts a server script and waits for its "PORT <n>" line.
ombrix_demo_serve() { # name log command...
    local name=$1 log=$2
    shift 2
    "$@" >"$log.out" 2>"$log" &
    OMBRIX_DEMO_PIDS+=($!)
    local i
    for i in $(seq 1 100); do
        grep -q '^PORT ' "$log.out" 2>/dev/null && return 0
        kill -0 "${OMBRIX_DEMO_PIDS[-1]}" 2>/dev/null || break
        sleep 0.2
    done
    echo "The demo $name did not start:" >&2
    cat "$log" >&2
    return 1
}

ombrix_demo_stop() {
    local pid
    for pid in "${OMBRIX_DEMO_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    OMBRIX_DEMO_PIDS=()
}

ombrix_demo_start() { # program folder
    local folder=$1 demo=build/demo
    mkdir -p "$demo"
    ombrix_demo_certificates "$demo/certs"

    # The demo account: server "demo", user "ombrix"; the program gives the
    # client the access name "0ombrix" and uses the bucket "ombrixmain".
    local user=ombrix
    if [ ! -f "$demo/password" ]; then
        (umask 077 && openssl rand -hex 8 >"$demo/password")
    fi
    local password
    password=$(cat "$demo/password")
    (umask 077 && printf 'server , : , demo\r\nusername , : , %s\r\npassword , : , %s\r\n' \
        "$user" "$password" >"$demo/account.txt")

    ombrix_demo_serve "S3 server" "$demo/s3.log" node tests/server/server.js \
        --directory "$demo/s3" --access-key "0$user" --secret-key "$password" \
        --bucket "${user}main" --cert "$demo/certs/server.crt" --key "$demo/certs/server.key" \
        --port "$OMBRIX_DEMO_S3_PORT" || return 1
    ombrix_demo_serve "web site" "$demo/web.log" node tests/server/provider/provider.js \
        --cert "$demo/certs/server.crt" --key "$demo/certs/server.key" \
        --port "$OMBRIX_DEMO_WEB_PORT" || return 1

    # The program and its storage client trust the demo CA.
    mkdir -p "$folder/certs"
    cp -f "$demo/certs/ca.crt" "$folder/certs/ombrix-demo-ca.crt"
    local config="${OMBRIX_MC_CONFIG_DIR:-$HOME/.config/ombrix/mc}"
    mkdir -p "$config/certs/CAs" && chmod 700 "$config"
    cp -f "$demo/certs/ca.crt" "$config/certs/CAs/ombrix-demo-ca.crt"

    [ -f "$demo/seeded" ] || ombrix_demo_seed "$folder/mc" "$demo" "$user" "$password" || return 1

    cat <<MSG

  Demo provider on 127.0.0.1 (stops when the program ends)
    server name : demo
    user name   : $user
    password    : $password
    account file: $PWD/$demo/account.txt

MSG
}

# Puts a few folders and files, Persian names among them, into the demo bucket
# with our own client, and gives the bucket a 30-day expiry rule.
ombrix_demo_seed() { # mc demo user password
    local mc=$1 demo=$2 user=$3 password=$4
    local config="$demo/seed-config" files="$demo/seed-files"
    rm -rf "$config" "$files"
    mkdir -p "$config/certs/CAs" "$files"
    cp "$demo/certs/ca.crt" "$config/certs/CAs/"
    printf '0%s\n%s\n' "$user" "$password" |
        "$mc" --config-dir "$config" alias set seed "https://localhost:$OMBRIX_DEMO_S3_PORT" >/dev/null ||
        return 1
    local bucket="seed/${user}main"
    printf 'امبریکس: فضای ذخیره سازی ابری\nOmbrix demo bucket.\n' >"$files/readme.txt"
    printf 'گزارش سال ۱۴۰۳\nAnnual report 1403.\n' >"$files/گزارش سال ۱۴۰۳.txt"
    printf 'قرارداد نمونه\n' >"$files/قرارداد.txt"
    printf 'name,phone\nعلی,0912\n' >"$files/دفترچه تلفن.csv"
    printf 'a name with a comma and two  blanks\n' >"$files/notes, draft  v2.txt"
    head -c 3145728 /dev/urandom >"$files/backup.bin"
    local f
    for f in readme.txt "notes, draft  v2.txt" backup.bin; do
        "$mc" --config-dir "$config" cp "$files/$f" "$bucket/$f" >/dev/null || return 1
    done
    for f in "گزارش سال ۱۴۰۳.txt" "قرارداد.txt"; do
        "$mc" --config-dir "$config" cp "$files/$f" "$bucket/اسناد/$f" >/dev/null || return 1
    done
    "$mc" --config-dir "$config" cp "$files/دفترچه تلفن.csv" "$bucket/اسناد/۱۴۰۳/دفترچه تلفن.csv" >/dev/null || return 1
    for f in 1 2 3; do
        "$mc" --config-dir "$config" cp "tests/server/provider/pic/$f.png" "$bucket/photos/dashboard-$f.png" >/dev/null ||
            return 1
    done
    "$mc" --config-dir "$config" ilm rule add --expiry-days 30 "$bucket" >/dev/null || return 1
    rm -rf "$config" "$files"
    touch "$demo/seeded"
}
