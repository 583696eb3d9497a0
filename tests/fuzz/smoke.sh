#!/usr/bin/env bash
# Runs every fuzz target for a short, fixed time (KESTREX_FUZZ_SECONDS, 30 by default) over its
# corpus and regression inputs, then the mutation harness (tests/fuzz/mutate.py: the sanitizer
# build's kestrex-cli over damaged copies of the fixture volumes) for KESTREX_MUTATE_SECONDS (60 by
# default) from seed KESTREX_MUTATE_SEED (1). Fails on the first crash, hang or sanitizer report.
# The harness needs build/asan/src/cli/kestrex-cli (./test.sh builds it first) or KESTREX_CLI.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${KESTREX_FUZZ_SECONDS:-30}"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in ntfs_record ntfs_volume fat_directory fat_volume exfat_boot exfat_volume lznt1 requests registry partitions; do
  log="build/fuzz/smoke-$target.log"
  if tests/fuzz/run.sh "$target" "$seconds" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs in ${seconds} s, $(grep -oE 'cov: [0-9]+' "$log" | tail -1)"
  else
    tail -60 "$log"
    echo "fuzz $target: FAILED (log: $log)"
    exit 1
  fi
done
mutate_log="build/fuzz/smoke-mutate.log"
if python3 tests/fuzz/mutate.py --seconds "${KESTREX_MUTATE_SECONDS:-60}" >"$mutate_log" 2>&1; then
  echo "mutate: $(grep -E '^(mutants|runs|findings):' "$mutate_log" | paste -sd ';' -)"
else
  tail -80 "$mutate_log"
  echo "mutate: FAILED (log: $mutate_log)"
  exit 1
fi
