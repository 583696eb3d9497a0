#!/usr/bin/env bash
# Runs every fuzz target for a short, fixed time (KESTREX_FUZZ_SECONDS, 30 by default) over its
# corpus and regression inputs. Fails on the first crash, hang or sanitizer report.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${KESTREX_FUZZ_SECONDS:-30}"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in ntfs_record ntfs_volume fat_directory fat_volume lznt1 requests registry partitions; do
  log="build/fuzz/smoke-$target.log"
  if tests/fuzz/run.sh "$target" "$seconds" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs in ${seconds} s, $(grep -oE 'cov: [0-9]+' "$log" | tail -1)"
  else
    tail -60 "$log"
    echo "fuzz $target: FAILED (log: $log)"
    exit 1
  fi
done
