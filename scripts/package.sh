#!/usr/bin/env bash
# Builds the release programs and the Debian package kestrex_VERSION_ARCH.deb in build/release.
# Install it with `sudo apt-get install ./build/release/kestrex_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kestrex kestrex-cli connect FendrelRes kestrex-open-device
cd build/release
cpack -G DEB
ls -l kestrex_*.deb
