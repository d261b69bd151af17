# Shared by ./run and ./test: install what is missing, then configure and build.
# Sourced, not run.

# What the program and the demo provider need.
# qt6-translations-l10n: Qt's own dialogs in Persian and Arabic. lld: a quicker linker.
OMBRIX_DEBS=(g++ lld cmake ninja-build pkg-config qt6-base-dev libgl-dev libpugixml-dev
    libssl-dev libcurl4-openssl-dev openssl ca-certificates fonts-noto-core nodejs libsqlite3-dev
    qt6-translations-l10n)
# What building the Debian package needs besides: dpkg-shlibdeps, which finds
# the package's dependencies from the libraries the binaries link.
OMBRIX_PACKAGE_DEBS=(dpkg-dev)
# What only the tests need: a second S3 client, a clock shifter, botocore as a
# signing oracle, a display for screenshots and for the installed package's
# window (xwininfo finds it there), the desktop entry's checker and the icon
# theme the package's icon goes in, clang with its runtime (the sanitizers and
# libFuzzer) for the sanitizers' build and the fuzz targets, and clang-format for the
# layout check.
OMBRIX_TEST_DEBS=(xvfb xauth imagemagick awscli rclone faketime python3-botocore
    x11-utils desktop-file-utils hicolor-icon-theme "${OMBRIX_PACKAGE_DEBS[@]}"
    clang libclang-rt-dev clang-format)

# Installs what is missing; with "tests", the tests' packages too; with
# "package", what building the package needs.
ombrix_install_packages() {
    local wanted=("${OMBRIX_DEBS[@]}")
    [ "${1:-}" = tests ] && wanted+=("${OMBRIX_TEST_DEBS[@]}")
    [ "${1:-}" = package ] && wanted+=("${OMBRIX_PACKAGE_DEBS[@]}")
    local missing=() p
    for p in "${wanted[@]}"; do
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

# Configures and builds in build/ (or the folder OMBRIX_BUILD_DIR names).
ombrix_build() {
    local extra=("$@") dir="${OMBRIX_BUILD_DIR:-build}"
    cmake -S . -B "$dir" -G Ninja "${extra[@]}"
    cmake --build "$dir" -j "$(nproc)"
}
