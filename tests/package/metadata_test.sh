#!/usr/bin/env bash
# What an installation gives a desktop and its software centre, checked on an
# installation of this build: the AppStream metadata and the menu entry pass their
# validators, the metadata's newest release is the project's version, every icon is
# there at its size, and the manual page reads without warnings and covers the
# environment variables, signals and ports the program itself uses.
#
#   metadata_test.sh <source dir> <build dir>
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0
for tool in appstreamcli desktop-file-validate man python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fyx-metadata.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

# The validators.
metainfo=$prefix/share/metainfo/io.github.fyx.Fyx.metainfo.xml
[ -f "$metainfo" ] || { fail "no metadata at $metainfo"; exit 1; }
appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.txt" 2>&1 ||
  { cat "$tmp/appstream.txt" >&2; fail "appstreamcli validate refuses the metadata"; }
desktop-file-validate "$prefix/share/applications/fyx.desktop" >"$tmp/desktop.txt" 2>&1 &&
  [ ! -s "$tmp/desktop.txt" ] || { cat "$tmp/desktop.txt" >&2; fail "desktop-file-validate finds fault with the menu entry"; }

# The metadata: the newest release is this version, its menu entry the installed
# one, its screenshots pictures of docs/ at their own sizes.
version=$(sed -n 's/^project(fyx VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
python3 - "$metainfo" "$version" "$src/docs" "$prefix/share/applications" >"$tmp/meta.txt" 2>&1 <<'EOF' ||
import os, struct, sys, xml.etree.ElementTree as ET
path, version, docs, applications = sys.argv[1:]
root = ET.parse(path).getroot()
bad = []
releases = [r.get("version") for r in root.iter("release")]
if not releases or releases[0] != version:
    bad.append(f"the newest release is {releases[:1]}, not the project's version {version}")
launchable = root.findtext("launchable")
if not os.path.isfile(os.path.join(applications, launchable or "")):
    bad.append(f"the launchable {launchable} is not the installed menu entry")
for image in root.iter("image"):
    name = image.text.rsplit("/", 1)[-1]
    picture = os.path.join(docs, name)
    if not os.path.isfile(picture):
        bad.append(f"screenshot {name} is not in docs/")
        continue
    with open(picture, "rb") as f:
        width, height = struct.unpack(">II", f.read(24)[16:24])
    if (image.get("width"), image.get("height")) != (str(width), str(height)):
        bad.append(f"screenshot {name} is {width}x{height}, the metadata says "
                   f"{image.get('width')}x{image.get('height')}")
if root.find("content_rating") is None:
    bad.append("no content rating")
print("\n".join(bad))
sys.exit(1 if bad else 0)
EOF
  { cat "$tmp/meta.txt" >&2; fail "the metadata"; }

# The icons: a PNG at each size of the theme, and the scalable one square.
for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/fyx.png
  if [ ! -f "$icon" ]; then fail "no ${size}px icon"; continue; fi
  dims=$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')
  want=" 0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))"
  [ "$dims" = "$want" ] || fail "the ${size}px icon's width and height are$dims"
done
python3 - "$prefix/share/icons/hicolor/scalable/apps/fyx.svg" <<'EOF' || fail "the scalable icon"
import sys, xml.etree.ElementTree as ET
svg = ET.parse(sys.argv[1]).getroot()
assert svg.tag == "{http://www.w3.org/2000/svg}svg", svg.tag
x, y, w, h = map(float, svg.get("viewBox").split())
assert w == h and w > 0, f"viewBox {svg.get('viewBox')} is not square"
assert svg.findall(".//{http://www.w3.org/2000/svg}path"), "no letters"
EOF

# The manual page.
page=$prefix/share/man/man1/fyx.1.gz
if [ ! -f "$page" ]; then fail "no manual page at $page"; exit 1; fi
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$tmp/page.txt" 2>"$tmp/warnings.txt" ||
  fail "man cannot show the page"
[ ! -s "$tmp/warnings.txt" ] || { cat "$tmp/warnings.txt" >&2; fail "the manual page gives warnings"; }
# A section's text: from its heading to the next one.
section() { awk -v s="$1" '/^[A-Z]/ {on = ($0 == s); next} on' "$tmp/page.txt"; }
for s in NAME SYNOPSIS DESCRIPTION FILES PORTS SIGNALS ENVIRONMENT LIMITS; do
  grep -qx "$s" "$tmp/page.txt" || fail "the manual page has no $s"
done
section ENVIRONMENT >"$tmp/environment.txt"
mapfile -t variables < <(grep -rhoE 'getenv\("[A-Z_]+"\)|"(DISPLAY|WAYLAND_DISPLAY|QT_QPA_PLATFORM)"' \
  "$src"/{app,settings,link,sound,cipher,platform,call,ui} | grep -oE '[A-Z_]{3,}' | sort -u)
[ ${#variables[@]} -ge 5 ] || fail "found only ${#variables[@]} environment variables in the sources"
for v in "${variables[@]}" XDG_DATA_HOME; do
  grep -qw "$v" "$tmp/environment.txt" || fail "ENVIRONMENT does not name $v, which fyx reads"
done
section SIGNALS >"$tmp/signals.txt"
mapfile -t signals < <(grep -hoE '\bSIG[A-Z0-9]+\b' "$src"/platform/{QuitSignals,CrashHandler,SocketLayer}.cpp | sort -u)
[ ${#signals[@]} -ge 10 ] || fail "found only ${#signals[@]} signals in the sources"
for s in "${signals[@]}"; do
  grep -qw "$s" "$tmp/signals.txt" || fail "SIGNALS does not name $s, which fyx handles"
done
section PORTS >"$tmp/ports.txt"
for p in $(sed -n 's/^ *int32_t port[12] = \([0-9]*\);.*/\1/p' "$src/settings/Settings.h"); do
  grep -qw "$p" "$tmp/ports.txt" || fail "PORTS does not name the factory port $p"
done
# The places it names are those the build was configured for.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
configured=$(cached CMAKE_INSTALL_PREFIX)
sysconf=$(cached CMAKE_INSTALL_SYSCONFDIR)
case "$sysconf" in /*) ;; *) sysconf=$configured/$sysconf ;; esac
section FILES >"$tmp/files.txt"
grep -qF "$sysconf/fyx/common-key" "$tmp/files.txt" || fail "FILES does not name $sysconf/fyx/common-key"
grep -qF "$configured/$(cached CMAKE_INSTALL_LIBEXECDIR)/fyx/fyx-desktop" "$tmp/files.txt" ||
  fail "FILES does not name the menu entry's launcher"
section LIMITS >"$tmp/limits.txt"
tr -s "\n " "  " <"$tmp/limits.txt" >"$tmp/limits.line"
grep -qi "cipher" "$tmp/limits.line" || fail "LIMITS says nothing of the cipher"
grep -qi "answers anyone" "$tmp/limits.line" || fail "LIMITS says nothing of the auto-answer"

[ $failed -eq 0 ] || exit 1
echo "metadata: ok"
