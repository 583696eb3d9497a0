#!/usr/bin/env bash
# Builds under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then runs
# every fuzz target for a short, fixed time (KESTREX_FUZZ_SECONDS, 30 by default).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j "$(nproc)"
tests/fuzz/smoke.sh
