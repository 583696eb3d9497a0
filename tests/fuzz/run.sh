#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang, libFuzzer, ASan+UBSan) and runs one:
#   tests/fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# It starts from the seed corpus and the regression inputs; what it learns goes to
# build/fuzz/work/TARGET, a crash or a hang (over 1 s) to build/fuzz/artifacts/TARGET/. Copy a
# crash into tests/fuzz/regressions/TARGET/ when it is fixed, so the test suite replays it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
target="${1:?usage: tests/fuzz/run.sh TARGET SECONDS}"
seconds="${2:?usage: tests/fuzz/run.sh TARGET SECONDS}"
shift 2
cd "$root"
[[ -f build/fuzz/build.ninja ]] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz-$target" >/dev/null
mkdir -p "build/fuzz/work/$target" "build/fuzz/artifacts/$target"
exec "build/fuzz/tests/fuzz/fuzz-$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target/" "$@" \
  "build/fuzz/work/$target" "tests/fuzz/corpus/$target" "tests/fuzz/regressions/$target"
