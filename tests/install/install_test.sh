#!/usr/bin/env bash
# The installed Kestrex, one check per call (ctest runs each as a test of its own):
#   install_test.sh CHECK BUILD STAGE SOURCE DESKTOP
# tree           installs BUILD with DESTDIR into STAGE/destdir (prefix /opt/kestrex), checks the
#                file list, then moves the whole tree to STAGE/moved: the other checks use it there
# cli            runs the moved kestrex-cli on the NTFS demo volume
# lookup         from the moved bin folder and from the build tree: the resource module, connect,
#                the settings store
# desktop_entry  desktop-file-validate on the installed desktop entry
# metainfo       appstreamcli validate --no-net on the installed metainfo
# manual_pages   man -l renders both pages without a warning
# completion     the installed bash completion completes commands, options and drive letters
# package        cpack -G DEB from BUILD, inspected with dpkg-deb --info and --contents
# A check whose tool is missing exits with 77 (skipped) and says which tool.
set -euo pipefail
check=$1 build=$2 stage=$3 source=$4 desktop=$5
moved=$stage/moved

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null || {
    echo "skipped: $1 is not installed" >&2
    exit 77
  }
}

# What an install holds, relative to its prefix.
expected=(bin/kestrex-cli lib/kestrex/connect lib/kestrex/kestrex-open-device
          share/man/man1/kestrex-cli.1 share/bash-completion/completions/kestrex-cli
          share/polkit-1/actions/org.kestrex.open-device.policy)
if [[ $desktop == 1 ]]; then
  expected+=(bin/kestrex lib/kestrex/libFendrelRes.so share/applications/kestrex.desktop
             share/metainfo/org.kestrex.Kestrex.metainfo.xml share/man/man1/kestrex.1
             share/icons/hicolor/scalable/apps/kestrex.svg share/doc/kestrex/README.md)
  for size in 16 22 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x$size/apps/kestrex.png"); done
fi

case $check in
tree)
  rm -rf "$stage"
  mkdir -p "$stage"
  DESTDIR=$stage/destdir cmake --install "$build" --prefix /opt/kestrex >"$stage/install.log"
  root=$stage/destdir/opt/kestrex
  for f in "${expected[@]}"; do [[ -f $root/$f ]] || fail "not installed: $f"; done
  for f in bin/kestrex-cli lib/kestrex/connect lib/kestrex/kestrex-open-device; do
    [[ -x $root/$f ]] || fail "not executable: $f"
  done
  # Nothing but what is listed above and the icons: no test program, no test helper.
  unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
    printf '%s\n' "${expected[@]}" | grep -qxF "$f" || echo "$f"
  done)
  [[ -z $unexpected ]] || fail "installed but not expected: $unexpected"
  # polkit runs only the helper its action names: the one of this install.
  grep -qF '>/opt/kestrex/lib/kestrex/kestrex-open-device<' "$root/share/polkit-1/actions/org.kestrex.open-device.policy" ||
    fail "the polkit action does not name /opt/kestrex/lib/kestrex/kestrex-open-device"
  # The install must work wherever it lands: the checks use it moved.
  mv "$root" "$moved"
  ;;
cli)
  need zstd
  image=$stage/ntfs.img
  zstd -dqf "$source/demo/ntfs.img.zst" -o "$image"
  out=$(cd / && "$moved/bin/kestrex-cli" --no-discover --volume "X=$image" search 'X:' --json)
  lines=$(printf '%s\n' "$out" | wc -l)
  [[ $lines -eq 32 ]] || fail "expected the 32 deleted files of the demo volume, got $lines lines: $out"
  grep -qxF '{"name":"tiny.txt","folder":"X:\\","path":"X:\\tiny.txt","size":100,"modified":"2020-09-17T12:26:48","id1":71,"id2":null,"folder_known":true,"state":"whole","free_percent":100}' <<<"$out" ||
    fail "tiny.txt not listed as expected: $out"
  # A recovery from the installed program, byte for byte what the table says.
  rm -rf "$stage/recovered"
  "$moved/bin/kestrex-cli" --no-discover --volume "X=$image" recover 'X:' --id 71 --to "$stage/recovered" >"$stage/recover.out" ||
    fail "recover failed: $(cat "$stage/recover.out")"
  [[ $(stat -c %s "$stage/recovered/tiny.txt") -eq 100 ]] || fail "tiny.txt not recovered whole"
  "$moved/bin/kestrex-cli" --version | grep -qx "kestrex-cli $(sed -n 's/^project(Kestrex VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ||
    fail "kestrex-cli --version does not give the project's version"
  ;;
lookup)
  # The probe sits where the programs do and looks as they look; nothing on PATH helps it.
  probe=$moved/bin/kestrex-install-probe
  cp "$build/tests/install/kestrex-install-probe" "$probe"
  empty=$stage/empty
  mkdir -p "$empty"
  run_probe() {
    env -i HOME="$stage/home" PATH="$empty" XDG_DATA_HOME="$stage/xdg" XDG_CONFIG_HOME="$empty" XDG_CONFIG_DIRS="$empty" \
      XDG_DATA_DIRS="$empty" "$probe" 2>"$stage/probe.err"
  }
  found=$(run_probe)
  grep -qx 'connect: started' <<<"$found" || fail "connect not found from the installed bin folder: $found"
  if [[ $desktop == 1 ]]; then grep -qx 'module: found' <<<"$found" || fail "the resource module not found: $found"; fi
  # The install's machine-wide store when it may be written (this prefix is ours), else the user's.
  grep -qxF "registry: $moved/var/lib/kestrex/registry" <<<"$found" || fail "not the install's machine-wide store: $found"
  if [[ $(id -u) -ne 0 ]]; then
    chmod a-w "$moved/var/lib/kestrex"
    found=$(run_probe)
    chmod u+w "$moved/var/lib/kestrex"
    grep -qxF "registry: $stage/xdg/kestrex/registry" <<<"$found" || fail "a machine-wide store it may not write was used: $found"
  fi
  rm -f "$probe"
  # The same from the build tree, where the desktop program runs from src/ui: the resource module
  # and connect beside it, and no machine-wide store.
  probe=$build/src/ui/kestrex-install-probe-$$
  cp "$build/tests/install/kestrex-install-probe" "$probe"
  found=$(run_probe) || true
  rm -f "$probe"
  grep -qx 'connect: started' <<<"$found" || fail "connect not found from the build tree's src/ui: $found"
  if [[ $desktop == 1 ]]; then grep -qx 'module: found' <<<"$found" || fail "the resource module not found in the build tree: $found"; fi
  grep -qxF "registry: $stage/xdg/kestrex/registry" <<<"$found" || fail "a program in the build tree used another store than the user's: $found"
  ;;
desktop_entry)
  [[ $desktop == 1 ]] || { echo "skipped: built without the desktop program" >&2; exit 77; }
  need desktop-file-validate
  desktop-file-validate "$moved/share/applications/kestrex.desktop"
  grep -qx 'Exec=kestrex' "$moved/share/applications/kestrex.desktop" || fail "the entry does not start kestrex"
  grep -qx 'Icon=kestrex' "$moved/share/applications/kestrex.desktop" || fail "the entry does not name the installed icon"
  ;;
metainfo)
  [[ $desktop == 1 ]] || { echo "skipped: built without the desktop program" >&2; exit 77; }
  need appstreamcli
  appstreamcli validate --no-net "$moved/share/metainfo/org.kestrex.Kestrex.metainfo.xml"
  grep -qF '<launchable type="desktop-id">kestrex.desktop</launchable>' "$moved/share/metainfo/org.kestrex.Kestrex.metainfo.xml" ||
    fail "the metainfo does not launch the installed desktop entry"
  ;;
manual_pages)
  need man
  pages=(kestrex-cli)
  [[ $desktop == 1 ]] && pages+=(kestrex)
  for page in "${pages[@]}"; do
    file=$moved/share/man/man1/$page.1
    text=$(MANWIDTH=80 man --warnings -l "$file" 2>"$stage/man-$page.err") || fail "man -l $page.1 failed: $(cat "$stage/man-$page.err")"
    [[ ! -s $stage/man-$page.err ]] || fail "man -l $page.1 warns: $(cat "$stage/man-$page.err")"
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES DEVICES EXAMPLES; do
      grep -qx "$heading" <<<"$text" || fail "$page(1) has no $heading section"
    done
  done
  # Every option kestrex-cli takes is in its page.
  help=$("$moved/bin/kestrex-cli" --help; for c in volumes search recover; do "$moved/bin/kestrex-cli" "$c" --help; done)
  text=$(MANWIDTH=200 man -l "$moved/share/man/man1/kestrex-cli.1" 2>/dev/null)
  for option in $(grep -o -- '--[a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "kestrex-cli(1) does not document $option"
  done
  ;;
completion)
  need bash
  # Completes words as bash would, from the installed file alone.
  complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _kestrex_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$moved/share/bash-completion/completions/kestrex-cli" "$@" | sort | paste -sd' '
  }
  while IFS='|' read -r words want; do
    read -ra argv <<<"$words"
    got=$(complete_words "${argv[@]}")
    [[ $got == "$want" ]] || fail "completing '$words': got '$got', want '$want'"
  done <<'CASES'
kestrex-cli se|search
kestrex-cli --no|--no-discover
kestrex-cli search X: --k|--known-folders-only
kestrex-cli recover X: --re|--recreate-folders
kestrex-cli volumes --|--help --json
kestrex-cli --volume x|X=
kestrex-cli --volume X=/x --image /y recover X: --to /z --i|--id
CASES
  ;;
package)
  need dpkg-deb
  need dpkg-shlibdeps
  need cpack
  out=$stage-package  # beside the stage: install_tree starts the stage afresh
  rm -rf "$out"
  mkdir -p "$out"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || fail "cpack failed: $(cat "$out/cpack.log")"
  debs=("$out"/kestrex_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single kestrex_*.deb: $(ls "$out")"
  deb=${debs[0]}
  info=$(dpkg-deb --info "$deb")
  version=$(sed -n 's/^project(Kestrex VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  grep -qx ' Package: kestrex' <<<"$info" || fail "package name: $info"
  grep -qx " Version: $version" <<<"$info" || fail "version is not the project's $version: $info"
  depends=$(sed -n 's/^ Depends: //p' <<<"$info")
  # Computed from the binaries: the C library always, Qt's widgets with the desktop program.
  grep -q 'libc6 (>=' <<<"$depends" || fail "no libc6 among the dependencies: $depends"
  if [[ $desktop == 1 ]]; then grep -q 'libqt6widgets6' <<<"$depends" || fail "no Qt widgets among the dependencies: $depends"; fi
  contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
  for f in "${expected[@]}"; do
    grep -qxF "./usr/$f" <<<"$contents" || fail "not in the package: /usr/$f"
  done
  policy=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/polkit-1/actions/org.kestrex.open-device.policy)
  grep -qF '>/usr/lib/kestrex/kestrex-open-device<' <<<"$policy" || fail "the package's polkit action does not name /usr/lib/kestrex/kestrex-open-device"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
