#!/usr/bin/env bash
# The Debian package on a fresh Debian 12: scripts/package builds it; apt installs it
# into a minimal Debian 12 (debootstrap's minbase with nothing but the package's own
# dependencies, so a dependency the package forgets to name shows); its menu entry's
# command starts fyx as a user under Xvfb with a private sound server, and its window
# must show; SIGTERM ends it; installing it again keeps a changed common key (its
# conffile); then removing the package leaves only that, and purging it leaves
# nothing but the user's own files.
#
#   fresh_install_test.sh <source dir> <work dir>
#
# Needs root (a chroot, mounts) and Debian's mirror (the one of
# /etc/apt/sources.list.d/debian.sources); skipped (77) with the reason without them.
# The minimal Debian 12 is made once and kept as ${TMPDIR:-/tmp}/fyx-fresh-base (the
# one the fresh-machine check uses too); each run works on an overlay of it, in a
# mount namespace of its own, so that nothing of it stays mounted if the run is killed.
# Downloaded packages are kept in ${TMPDIR:-/tmp}/fyx-package-apt for the next run
# (runs at the same time take turns at it).
# What the run leaves to look at (the window's picture, fyx's output) is in
# <work dir>/artifacts.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "[$(date +%T)] $*"; }

[ "$(id -u)" -eq 0 ] || skip "needs root (a chroot with mounts of its own)"
for tool in debootstrap unshare chroot Xvfb xdotool xdpyinfo pactl dpkg-deb appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || skip "no Debian mirror named in /etc/apt/sources.list.d/debian.sources"
host=${mirror#*://}; host=${host%%/*}; port=80
case "$mirror" in https://*) port=443 ;; esac
timeout 15 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null ||
  skip "Debian's mirror $host cannot be reached (port $port)"

# The rest runs in a mount namespace of its own: its mounts end with it.
if [ -z "${FYX_PACKAGE_TEST_MOUNTS:-}" ]; then
  unshare -m true 2>/dev/null || skip "cannot make a mount namespace (unshare -m)"
  exec env FYX_PACKAGE_TEST_MOUNTS=1 unshare -m --propagation private "$0" "$@"
fi

started=$(date +%s)
tmp=${TMPDIR:-/tmp}
mkdir -p "$work"
work=$(cd "$work" && pwd)
artifacts=$work/artifacts
rm -rf "$artifacts"; mkdir -p "$artifacts"
run=$(mktemp -d "$tmp/fyx-package.XXXXXX")
root=$run/root
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$src/tests/tools/pulse-daemon" stop "$root/run/fyx-sound" >/dev/null 2>&1 || true
  for m in tmp/.X11-unix var/cache/apt/archives tmp dev/pts dev sys proc ""; do
    umount -l "$root/$m" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
              DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
# apt-get in the root, one run at a time on the shared download cache.
apt_in_root() { ( flock 9; in_root apt-get -q -y --no-install-recommends "$@" ) 9>"$tmp/fyx-package-apt.lock"; }

# The package.
log "building the package (scripts/package)"
deb=$(FYX_PACKAGE_BUILD="$work/build" FYX_JOBS=${FYX_JOBS:-3} "$src/scripts/package" "$work/deb" \
        2>"$artifacts/package.log" | tail -n 1) || { tail -n 30 "$artifacts/package.log" >&2; fail "scripts/package failed"; }
[ -f "$deb" ] || fail "scripts/package made no package ($deb)"
version=$(sed -n 's/^project(fyx VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "fyx_${version}_${arch}.deb" ] || fail "the package is $(basename "$deb"), not fyx_${version}_${arch}.deb"
log "built $(basename "$deb")"

# Lintian's errors and warnings: none but those docs/packaging.md explains.
known="no-copyright-file"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$artifacts/lintian.txt" 2>&1 || true
  while read -r kind _ tag _; do
    case "$kind" in E:|W:) ;; *) continue ;; esac
    case " $known " in *" $tag "*) ;; *) cat "$artifacts/lintian.txt" >&2; fail "lintian: $kind $tag" ;; esac
  done <"$artifacts/lintian.txt"
  log "lintian: $(grep -cE '^[EW]:' "$artifacts/lintian.txt" || true) known finding(s)"
fi

# A fresh Debian 12, made once.
base=$tmp/fyx-fresh-base
if [ ! -x "$base/bin/bash" ]; then
  log "making a minimal Debian 12 with debootstrap into $base"
  new=$(mktemp -d "$tmp/fyx-fresh-base.new.XXXXXX")
  debootstrap --variant=minbase bookworm "$new" "$mirror" >"$artifacts/debootstrap.log" 2>&1 ||
    { rm -rf "$new"; tail -n 20 "$artifacts/debootstrap.log" >&2; fail "debootstrap failed"; }
  # Another run may have made one meanwhile: the first one stays.
  mv -T "$new" "$base" 2>/dev/null || rm -rf "$new"
fi
mkdir -p "$run"/{upper,work,root} "$tmp/fyx-package-apt"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$root"
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/tmp"
mount --bind "$tmp/fyx-package-apt" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The same archive as this machine's (the package was built against its libraries).
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
cp "$deb" "$root/tmp/"
deb_in_root=/tmp/$(basename "$deb")

log "installing the package's dependencies"
in_root apt-get -q update >"$artifacts/apt.log" 2>&1 || { tail -n 20 "$artifacts/apt.log" >&2; fail "apt-get update failed"; }
depends=$(dpkg-deb -f "$deb" Depends)
if [ -n "$depends" ]; then
  apt_in_root satisfy "$depends" >>"$artifacts/apt.log" 2>&1 ||
    { tail -n 20 "$artifacts/apt.log" >&2; fail "the dependencies ($depends) cannot be installed"; }
fi
uid=4242
in_root useradd -m -u $uid -U -s /bin/sh newcomer

# Every file and folder outside the package manager's own records, the logs, the
# caches and the user's home: what an installation must give back.
snapshot() {
  in_root find / -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/log \
      -o -path /var/cache -o -path /home/newcomer -o -path /root -o -path /tmp \) -prune \
      -o -printf '%y %p\n' | LC_ALL=C sort >"$1"
}
snapshot "$run/before.txt"

log "installing the package with apt"
apt_in_root install "$deb_in_root" >>"$artifacts/apt.log" 2>&1 ||
  { tail -n 20 "$artifacts/apt.log" >&2; fail "apt-get install of the package failed"; }
in_root dpkg-query -W -f='${db:Status-Status}' fyx | grep -qx installed || fail "fyx is not installed"
in_root dpkg -L fyx >"$artifacts/files.txt"
while read -r f; do
  case "$f" in
    /.|/usr|/usr/*|/etc|/etc/fyx|/etc/fyx/*) ;;
    *) fail "the package installs $f, outside /usr and /etc/fyx" ;;
  esac
done <"$artifacts/files.txt"
conffiles=$(in_root dpkg-query -W -f='${Conffiles}' fyx | awk 'NF {print $1}')
[ "$conffiles" = /etc/fyx/common-key ] || fail "conffiles are '$conffiles', not /etc/fyx/common-key"
for f in /usr/bin/fyx /usr/share/man/man1/fyx.1.gz /usr/share/icons/hicolor/scalable/apps/fyx.svg \
         /usr/share/metainfo/io.github.fyx.Fyx.metainfo.xml /usr/share/doc/fyx/changelog.gz; do
  grep -qx "$f" "$artifacts/files.txt" || fail "the package lacks $f"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/fyx.png" "$artifacts/files.txt" ||
    fail "the package lacks the ${size}px icon"
done
desktop-file-validate "$root/usr/share/applications/fyx.desktop" || fail "desktop-file-validate refuses the installed menu entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.fyx.Fyx.metainfo.xml" >"$artifacts/appstream.txt" 2>&1 ||
  { cat "$artifacts/appstream.txt" >&2; fail "appstreamcli refuses the installed metadata"; }

# The menu entry's command, as a desktop starts it: the Exec key without field codes.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/fyx.desktop")
read -r -a command <<<"${exec_line//%[fFuUick]/}"
[ ${#command[@]} -ge 1 ] || fail "the menu entry has no command"
log "starting the menu entry's command: ${command[*]}"

# A private X server and sound server, reached from inside through their sockets.
display_no=$(( 700 + RANDOM % 200 ))
while [ -e "/tmp/.X11-unix/X$display_no" ]; do display_no=$((display_no + 1)); done
Xvfb ":$display_no" -screen 0 1024x768x24 -nolisten tcp >"$artifacts/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display_no"
deadline=$(( $(date +%s) + 30 ))
until xdpyinfo >/dev/null 2>&1; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "Xvfb did not come up"
  sleep 0.2
done
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
PULSE_DAEMON_OWNER=$$ "$src/tests/tools/pulse-daemon" start "$root/run/fyx-sound" >/dev/null ||
  fail "the private sound server did not start"
install -d -m 700 -o $uid -g $uid "$root/run/user/$uid"

# In an empty network namespace, so that its ports meet no other program's.
setsid unshare -n chroot --userspec=$uid:$uid "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
  HOME=/home/newcomer USER=newcomer LOGNAME=newcomer LANG=C.UTF-8 DISPLAY=":$display_no" \
  XDG_RUNTIME_DIR=/run/user/$uid PULSE_SERVER=unix:/run/fyx-sound/native \
  DBUS_SESSION_BUS_ADDRESS=disabled: "${command[@]}" \
  </dev/null >"$artifacts/fyx.out" 2>"$artifacts/fyx.err" &
fyx=$!
pids+=($fyx)
window=""
deadline=$(( $(date +%s) + 90 ))
while [ -z "$window" ]; do
  if ! kill -0 $fyx 2>/dev/null; then
    cat "$artifacts/fyx.err" >&2
    fail "fyx ended before its window showed"
  fi
  [ "$(date +%s)" -lt "$deadline" ] || { cat "$artifacts/fyx.err" >&2; fail "no window of fyx within 90 s"; }
  window=$(xdotool search --onlyvisible --pid $fyx 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || sleep 0.3
done
exe=$(readlink "/proc/$fyx/exe")
[ "$exe" = "$root/usr/bin/fyx" ] || fail "the menu entry ran $exe, not /usr/bin/fyx"
cwd=$(readlink "/proc/$fyx/cwd")
[ "$cwd" = "$root/home/newcomer/.local/share/fyx" ] || fail "fyx runs in $cwd, not ~/.local/share/fyx"
[ "$(stat -c %u "/proc/$fyx")" = $uid ] || fail "fyx does not run as the user"
log "fyx's window is up: '$(xdotool getwindowname "$window" 2>/dev/null || true)'"
# Its sound device is open on the private server (the status box says "OK").
deadline=$(( $(date +%s) + 30 ))
until pactl -s "unix:$root/run/fyx-sound/native" list clients 2>/dev/null |
      grep -q 'application.process.binary = "fyx"'; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "fyx did not reach the sound server"
  sleep 0.3
done
command -v import >/dev/null && import -window "$window" "$artifacts/window.png" 2>/dev/null || true

# SIGTERM ends it as closing the window does: it saves the call memory.
kill -TERM $fyx
deadline=$(( $(date +%s) + 30 ))
while kill -0 $fyx 2>/dev/null; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "fyx did not end within 30 s of SIGTERM"
  sleep 0.2
done
status=0; wait $fyx || status=$?
[ $status -eq 0 ] || { cat "$artifacts/fyx.err" >&2; fail "fyx ended with status $status after SIGTERM"; }
[ -f "$root/home/newcomer/.local/share/fyx/ip_ini.dat" ] || fail "fyx saved no call memory on SIGTERM"
"$src/tests/tools/pulse-daemon" stop "$root/run/fyx-sound" >/dev/null 2>&1 || true
rm -rf "$root/run/fyx-sound" "$root/run/user"

# The common key is the administrator's once changed: installing the package again
# keeps the change.
printf 'our own key\n' >"$root/etc/fyx/common-key"
in_root dpkg -i "$deb_in_root" >>"$artifacts/apt.log" 2>&1 || fail "installing the package again failed"
[ "$(cat "$root/etc/fyx/common-key")" = "our own key" ] || fail "installing the package again replaced a changed common key"

# Removal keeps the conffile only; purging takes that too, and nothing else is left.
log "removing the package"
in_root apt-get -q -y remove fyx >>"$artifacts/apt.log" 2>&1 || fail "apt-get remove fyx failed"
[ "$(in_root dpkg-query -W -f='${db:Status-Status}' fyx)" = config-files ] || fail "after remove, fyx is not left with its conffiles only"
[ -f "$root/etc/fyx/common-key" ] || fail "remove took the conffile /etc/fyx/common-key"
while read -r f; do
  [ "$f" = /etc/fyx/common-key ] && continue
  [ -d "$root$f" ] && continue  # folders that other packages share stay
  [ ! -e "$root$f" ] || fail "remove left $f"
done <"$artifacts/files.txt"
log "purging the package"
in_root apt-get -q -y purge fyx >>"$artifacts/apt.log" 2>&1 || fail "apt-get purge fyx failed"
snapshot "$run/after.txt"
if ! diff -u "$run/before.txt" "$run/after.txt" >"$artifacts/left.diff"; then
  cat "$artifacts/left.diff" >&2
  fail "the system differs after the purge from before the installation"
fi
[ -f "$root/home/newcomer/.local/share/fyx/ip_ini.dat" ] || fail "the purge took the user's own files"
log "installed, started, removed and purged in $(( $(date +%s) - started )) s"
echo "package on a fresh Debian 12: ok"
