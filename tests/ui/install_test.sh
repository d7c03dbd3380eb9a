#!/usr/bin/env bash
# The install target puts the menu entry, its launcher and the icons in place.
# Usage: install_test.sh <build dir>
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/fyx-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
desktop=$prefix/share/applications/fyx.desktop
[ -f "$desktop" ] || fail "no menu entry"
for key in "Type=Application" "Name=FYX" "Icon=fyx" "Terminal=false"; do
  grep -qx "$key" "$desktop" || fail "menu entry lacks $key"
done
exec_path=$(sed -n 's/^Exec=//p' "$desktop")
launcher=$prefix/libexec/fyx/fyx-desktop
[ -x "$launcher" ] || fail "no launcher"
[ "$(basename "$exec_path")" = fyx-desktop ] || fail "menu entry starts $exec_path"
for size in 16 32; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/fyx.png
  [ -f "$icon" ] || fail "no ${size}px icon"
  # PNG width and height: big-endian words at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')
  [ "$dims" = " 0 0 0 $size 0 0 0 $size" ] || fail "${size}px icon is $dims"
done
# The launcher runs the program in its data folder.
home=$(mktemp -d "$prefix/home.XXXXXX")
sed "s|exec \".*\" \"\\\$@\"|exec pwd|" "$launcher" >"$prefix/launch-pwd"
[ "$(HOME=$home XDG_DATA_HOME= sh "$prefix/launch-pwd")" = "$home/.local/share/fyx" ] || fail "launcher folder"
echo "install: ok"
