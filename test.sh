#!/usr/bin/env bash
# Builds under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then runs
# every fuzz target for a short, fixed time (KESTREX_FUZZ_SECONDS, 30 by default). The release
# programs are built too, so that a test can see they carry none of the test hooks.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
cmake --preset release >/dev/null
cmake --build --preset release --target kestrex-cli connect kestrex FendrelRes kestrex-open-device
KESTREX_RELEASE_CHECK=required ctest --preset asan -j "$(nproc)"
tests/fuzz/smoke.sh
