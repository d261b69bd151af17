# Shared by ./run and ./test: install what is missing, then configure and build.
# Sourced, not run.

OMBRIX_DEBS=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libcurl4-openssl-dev
    libpugixml-dev libssl-dev openssl ca-certificates fonts-noto-core nodejs
    xvfb xauth imagemagick awscli rclone faketime python3-botocore)

ombrix_install_packages() {
    local missing=() p
    for p in "${OMBRIX_DEBS[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    # Debian's nodejs comes without npm; other builds of nodejs carry it.
    command -v npm >/dev/null 2>&1 || missing+=(npm)
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

ombrix_install_npm() {
    local lock
    for lock in tests/server/package-lock.json; do
        [ -f "$lock" ] || continue
        (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
    done
}

ombrix_build() {
    local extra=("$@")
    cmake -S . -B build -G Ninja "${extra[@]}"
    cmake --build build -j "$(nproc)"
}
