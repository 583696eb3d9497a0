#!/usr/bin/env bash
# Builds the release programs and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/src/cli/kestrex-cli --version
