#!/usr/bin/env bash
# The main job. Installs what is missing and builds the release programs; then, with no
# arguments, runs the demo: attaches the two demo volumes as X: (NTFS) and Y: (FAT32), lists
# their deleted files and recovers every one into ./recovered/X and ./recovered/Y with its
# folders recreated. With arguments it runs `kestrex-cli ARGS` instead.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
mkdir -p build
if ! cmake --build --preset release --target kestrex-cli connect >build/run-build.log 2>&1; then
  cat build/run-build.log
  exit 1
fi
cli=./build/release/src/cli/kestrex-cli
if (($# > 0)); then
  exec "$cli" "$@"
fi

mkdir -p build/demo
for v in ntfs fat32; do
  [[ build/demo/$v.img -nt demo/$v.img.zst ]] || zstd -dqf "demo/$v.img.zst" -o "build/demo/$v.img"
done
volumes=(--no-discover --volume X=build/demo/ntfs.img --volume Y=build/demo/fat32.img)

echo "== Volumes"
"$cli" "${volumes[@]}" volumes
status=0
for drive in X Y; do
  echo
  echo "== Deleted files on $drive:"
  "$cli" "${volumes[@]}" search "$drive:" || status=$?
  echo
  echo "== Recovering every one of them into ./recovered/$drive"
  # The demo's own output folder is replaced on each run, so the files do not pile up as "name;0".
  rm -rf "recovered/$drive"
  "$cli" "${volumes[@]}" recover "$drive:" --to "recovered/$drive" --recreate-folders || status=$?
done
exit "$status"
