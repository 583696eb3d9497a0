#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those dpkg says are missing. Safe to run
# again; does nothing when everything is there.
set -euo pipefail

# The desktop program: Qt 6 Widgets, its SVG renderer, the form loader (which needs the OpenGL
# widgets' headers), fonts for offscreen rendering, and desktop-file-validate for its entry.
# The install tests: appstreamcli for the metainfo, man for the manual pages, dpkg-dev
# (dpkg-shlibdeps) and file for the Debian package cpack makes. locales: the sources a test
# compiles a Turkish locale from. binutils: nm, for the check that the release programs hold no
# test hooks.
packages=(cmake ninja-build g++ binutils libgtest-dev libzstd-dev libcli11-dev nlohmann-json3-dev zstd clang-14 libclang-rt-14-dev
          qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev libqt6opengl6-dev libgl-dev fonts-dejavu-core
          desktop-file-utils appstream man-db dpkg-dev file locales)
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
