#!/usr/bin/env bash
# The main job. Installs what is missing and builds the release programs; then:
#   ./run.sh          with a display (DISPLAY or WAYLAND_DISPLAY): opens the desktop program on
#                     the two demo volumes (NTFS as X:, FAT32 as Y:); without one, the demo below
#   ./run.sh demo     the command-line demo: lists the deleted files of both demo volumes and
#                     recovers every one into ./recovered/X and ./recovered/Y with its folders
#   ./run.sh ARGS     runs `kestrex-cli ARGS`
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
mkdir -p build
if ! cmake --build --preset release --target kestrex-cli connect kestrex FendrelRes >build/run-build.log 2>&1; then
  cat build/run-build.log
  exit 1
fi
cli=./build/release/src/cli/kestrex-cli
if (($# > 0)) && [[ $1 != demo ]]; then
  exec "$cli" "$@"
fi

mkdir -p build/demo
for v in ntfs fat32; do
  [[ build/demo/$v.img -nt demo/$v.img.zst ]] || zstd -dqf "demo/$v.img.zst" -o "build/demo/$v.img"
done
volumes=(--no-discover --volume X=build/demo/ntfs.img --volume Y=build/demo/fat32.img)

if (($# == 0)) && [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "Opening Kestrex on the demo volumes: type X: or Y: as the folder to search."
  exec ./build/release/src/ui/kestrex "${volumes[@]}"
fi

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
  "$cli" "${volumes[@]}" recover "$drive:" --to "$PWD/recovered/$drive" --recreate-folders || status=$?
done
exit "$status"
