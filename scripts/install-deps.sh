#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those dpkg says are missing. Safe to run
# again; does nothing when everything is there.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libzstd-dev libcli11-dev nlohmann-json3-dev zstd clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
