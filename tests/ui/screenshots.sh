#!/usr/bin/env bash
# Pictures of the desktop program for the docs, rendered offscreen: the main window in search
# mode after a search of the demo NTFS volume, and every dialog of the resource module, written
# to docs/screenshots/. Uses the test build (./test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
cmake --build --preset asan --target kestrex_screenshots FendrelRes >/dev/null
mkdir -p build/demo
[[ build/demo/ntfs.img -nt demo/ntfs.img.zst ]] || zstd -dqf demo/ntfs.img.zst -o build/demo/ntfs.img
# A settings store of its own, empty, so the pictures show the program as it first starts and
# never the column widths a previous run (or the user) saved.
registry=$(mktemp -d)
trap 'rm -rf "$registry"' EXIT
QT_QPA_PLATFORM=offscreen KESTREX_REGISTRY=$registry/registry LSAN_OPTIONS=suppressions=$PWD/tests/ui/lsan.supp \
  ./build/asan/tests/kestrex_screenshots docs/screenshots build/demo/ntfs.img
ls docs/screenshots
