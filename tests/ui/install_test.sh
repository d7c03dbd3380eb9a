#!/usr/bin/env bash
# Installing with a prefix chosen at install time gives a menu entry that starts that
# prefix's program, in its data folder, with that prefix's common key.
# Usage: install_test.sh <build dir> [layout|run]
#   layout (default): the files, their places and the paths written in them, with
#     DESTDIR too.
#   run: the installed menu entry started for real, in a network namespace of its own
#     (so that no other fyx holds its single-instance guard); skipped (77) when no
#     namespace can be had.
set -euo pipefail
build=$1
mode=${2:-layout}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fyx-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program a desktop entry's Exec key starts: its first word, with the value's
# escapes and the word's quoting undone.
exec_program() {
  local value
  value=$(sed -n 's/^Exec=//p' "$1")
  value=${value//\\\\/\\}                      # the string's own escapes: \\ is \
  if [ "${value:0:1}" = '"' ]; then
    value=${value#\"}; value=${value%%\"*}     # one quoted word (no \" in our paths)
    value=$(printf '%s' "$value" | sed 's/\\\([`$\\]\)/\1/g')
  else
    value=${value%% *}
  fi
  printf '%s' "${value//%%/%}"
}

# A prefix that needs quoting in the launcher and in the menu entry alike.
prefix="$tmp/it's 100% fyx"
cmake --install "$build" --prefix "$prefix" >/dev/null
desktop=$prefix/share/applications/fyx.desktop
launcher=$prefix/libexec/fyx/fyx-desktop
key=$prefix/etc/fyx/common-key
[ -f "$desktop" ] || fail "no menu entry"
exec_path=$(exec_program "$desktop")
[ "$exec_path" = "$launcher" ] || fail "menu entry starts '$exec_path', not '$launcher'"
[ -x "$exec_path" ] || fail "menu entry starts $exec_path, which is not an executable"

if [ "$mode" = run ]; then
  command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }
  # As root a plain network namespace; else, or where root may not, one in a user
  # namespace of its own.
  ns=(unshare -n)
  "${ns[@]}" true 2>/dev/null || ns=(unshare -rn)
  "${ns[@]}" true 2>/dev/null || { echo "SKIP: cannot make a network namespace (unshare -n, unshare -rn)"; exit 77; }
  printf 'key of this installation\n' >"$key"
  home="$tmp/home"
  mkdir "$home"
  # Watches the key file, starts the menu entry's program and, once something opens
  # the key, says which program that is and where it runs; then ends it.
  python3 - "$key" "$exec_path" "$home" "${ns[@]}" >"$tmp/ran.txt" <<'EOF'
import ctypes, os, select, signal, subprocess, sys, time
key, program, home, ns = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
libc = ctypes.CDLL(None, use_errno=True)
IN_OPEN = 0x20
fd = libc.inotify_init1(os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, key.encode(), IN_OPEN) < 0:
    sys.exit(f"FAIL: cannot watch {key}: {os.strerror(ctypes.get_errno())}")
env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "PULSE_SERVER")}
env.update(HOME=home, QT_QPA_PLATFORM="offscreen", PULSE_SERVER="unix:/nonexistent/fyx-test")
log = open(os.path.join(home, "stderr.txt"), "w+b")
child = subprocess.Popen([*ns, program], env=env, start_new_session=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
try:
    end = time.monotonic() + 60
    opened = False
    while not opened and child.poll() is None and time.monotonic() < end:
        opened = bool(select.select([fd], [], [], 0.2)[0])
    if not opened:
        state = "still runs" if child.poll() is None else f"ended with {child.returncode}"
        log.seek(0)
        sys.stderr.write(log.read().decode(errors="replace"))
        sys.exit(f"FAIL: the menu entry's program never opened {key} (it {state})")
    print(os.readlink(f"/proc/{child.pid}/exe"))
    print(os.readlink(f"/proc/{child.pid}/cwd"))
finally:
    if child.poll() is None:
        os.killpg(child.pid, signal.SIGKILL)
    child.wait()
EOF
  { read -r ran; read -r cwd; } <"$tmp/ran.txt"
  [ "$ran" = "$prefix/bin/fyx" ] || fail "the menu entry ran $ran, not $prefix/bin/fyx"
  [ "$cwd" = "$home/.local/share/fyx" ] || fail "the program ran in $cwd"
  echo "install run: ok"
  exit 0
fi
[ "$mode" = layout ] || fail "unknown mode $mode"

for line in "Type=Application" "Name=FYX" "Icon=fyx" "Terminal=false"; do
  grep -qx "$line" "$desktop" || fail "menu entry lacks $line"
done
for size in 16 32; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/fyx.png
  [ -f "$icon" ] || fail "no ${size}px icon"
  # PNG width and height: big-endian words at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')
  [ "$dims" = " 0 0 0 $size 0 0 0 $size" ] || fail "${size}px icon is $dims"
done

# The common key: the shipped default, readable by every local user.
[ -f "$key" ] || fail "no common key at $key"
[ "$(stat -c %a "$key")" = 644 ] || fail "common key has mode $(stat -c %a "$key")"
cmp -s "$key" "$(dirname "$0")/../../res/common-key" || fail "common key differs from res/common-key"

# The launcher starts this prefix's program, with the menu's arguments, in its data
# folder: shown here by a stand-in program that says what it got.
mv "$prefix/bin/fyx" "$prefix/bin/fyx.real"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$PWD" "$@"\n' >"$prefix/bin/fyx"
chmod +x "$prefix/bin/fyx"
home="$tmp/home"
mkdir "$home"
got=$(HOME=$home XDG_DATA_HOME= "$exec_path" "one arg" two)
want=$(printf '%s\n' "$prefix/bin/fyx" "$home/.local/share/fyx" "one arg" two)
[ "$got" = "$want" ] || fail "the launcher ran: $got"
got=$(HOME=$home XDG_DATA_HOME="$tmp/data" "$exec_path" | sed -n 2p)
[ "$got" = "$tmp/data/fyx" ] || fail "with XDG_DATA_HOME the launcher ran in $got"

# With DESTDIR the files land in its tree, but name the places they will have.
stage="$tmp/stage"
staged=/opt/fyx-staged-$$
DESTDIR=$stage cmake --install "$build" --prefix "$staged" >/dev/null
[ ! -e "$staged" ] || fail "DESTDIR install wrote to $staged"
[ -x "$stage$staged/bin/fyx" ] || fail "DESTDIR install has no program"
[ -f "$stage$staged/etc/fyx/common-key" ] || fail "DESTDIR install has no common key"
[ "$(exec_program "$stage$staged/share/applications/fyx.desktop")" = "$staged/libexec/fyx/fyx-desktop" ] ||
  fail "DESTDIR menu entry: $(grep ^Exec= "$stage$staged/share/applications/fyx.desktop")"
grep -qxF "exec '$staged/bin/fyx' \"\$@\"" "$stage$staged/libexec/fyx/fyx-desktop" ||
  fail "DESTDIR launcher: $(grep ^exec "$stage$staged/libexec/fyx/fyx-desktop")"
echo "install: ok"
