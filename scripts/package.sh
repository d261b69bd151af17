#!/usr/bin/env bash
# Builds the Debian package in build-package/ (installs what is missing first).
# Extra arguments go to cmake, e.g. -DOMBRIX_SITE=https://www.example-provider.com/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ombrix_install_packages package
OMBRIX_BUILD_DIR=build-package ombrix_build -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=OFF "$@"
(cd build-package && cpack -G DEB)
ls "$PWD"/build-package/ombrix_*.deb
