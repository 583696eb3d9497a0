#!/usr/bin/env bash
# Fails when a release program or module carries a test hook: a symbol of a `*_testing`
# namespace or another name only test builds have, or the name of the environment variable the
# test builds read. The hooks are compiled only with KESTREX_TEST_SEAMS, which the release
# build never defines; this looks at what was really linked.
#
#   release_symbols.sh RELEASE_BUILD_DIR FILE...   (FILE relative to the build folder)
#
# Without a release build it says so and exits 77 (skipped), unless KESTREX_RELEASE_CHECK=required
# (./test.sh sets it after building the release programs), when that is a failure.
set -euo pipefail

build=$1
shift
if [[ ! -f $build/CMakeCache.txt ]]; then
  echo "no release build in $build (cmake --preset release && cmake --build --preset release)"
  [[ ${KESTREX_RELEASE_CHECK:-} == required ]] && exit 1
  exit 77
fi
if grep -q '^KESTREX_TESTS:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "$build is configured with KESTREX_TESTS on: not a release build"
  exit 1
fi

# Names the test seams bring in: the hook namespaces (`*_testing`, `DasdRead::testing`), test-only
# members, the status hook and the seams' own state.
hooks='_testing|testing::|ForTesting|StatusHook|g_hook\b|g_postDelay|g_writeRequests|SeamFails|g_failing|g_writeBudget|g_failFlushes|g_reportedFree|g_walkWithoutOpenat2'
status=0
for file in "$@"; do
  path=$build/$file
  if [[ ! -f $path ]]; then
    echo "missing: $path (build the release programs first)"
    status=1
    continue
  fi
  symbols=$(nm -C --defined-only "$path" 2>/dev/null || true)
  dynamic=$(nm -C -D --defined-only "$path" 2>/dev/null || true)
  if [[ -z $symbols$dynamic ]]; then
    echo "no symbols read from $path"
    status=1
    continue
  fi
  if found=$(printf '%s\n%s\n' "$symbols" "$dynamic" | grep -E "$hooks"); then
    echo "test hooks in $file:"
    printf '%s\n' "$found" | sort -u | sed 's/^/  /'
    status=1
  fi
  if grep -q -a 'KESTREX_TEST_' "$path"; then
    echo "$file names a KESTREX_TEST_ variable: a test build's environment hook"
    status=1
  fi
done
if ((status == 0)); then
  echo "no test hooks in: $*"
else
  echo "(a release build older than the sources is checked as it is: cmake --build --preset release)"
fi
exit "$status"
