"""The two-host rig: network namespaces joined by veth, a private PulseAudio daemon per
host, one Xvfb, and one real fyx per host driven through the X server as a user would.

Everything a rig makes carries a tag unique to the run (namespace names, directories),
so rigs of parallel tests never meet. Traffic stays inside the rig's own namespaces.
A rig must run as root; Skip is raised (with the reason) when it cannot be built.

    with Rig() as rig:
        a, b = rig.hosts
        a.write_settings(); b.write_settings()
        a.start_fyx(); b.start_fyx()
        a.connect(b.addr)  # types the address, clicks CONNECT
"""

import os
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fyxaudio  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
TOOLS = REPO / "tests" / "tools"
SUBNET = "10.77.0"
RECORD_RATE = 16000
# Leaks of system libraries that an AddressSanitizer build of fyx may report at its end.
LSAN_SUPPRESSIONS = REPO / "tests" / "e2e" / "lsan.supp"

# Factory values of the settings file, in file order.
SETTINGS_FIELDS = ("bufferCount", "sampleBits", "port1", "port2", "sampleRate", "singleCpu",
                   "highPriority", "encryption", "useDefaultKey", "autoClear", "clearThreshold",
                   "clearDelay", "cipherRounds")
FACTORY = dict(bufferCount=6, sampleBits=16, port1=9090, port2=9091, sampleRate=8000, singleCpu=0,
               highPriority=0, encryption=1, useDefaultKey=1, autoClear=1, clearThreshold=3,
               clearDelay=6, cipherRounds=8)
FACTORY_KEY = "granite cup"


class Skip(Exception):
    """The rig cannot be built here (not root, no namespaces, a tool missing)."""


def log(*args):
    print(f"[{time.strftime('%H:%M:%S')}]", *args, flush=True)


def run(cmd, check=True, timeout=30, **kw):
    """Runs cmd (a list) and returns the CompletedProcess with text output."""
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=timeout, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} failed ({r.returncode}): {r.stderr.strip()}")
    return r


def wait_until(predicate, timeout, interval=0.05):
    """Polls predicate until it returns a true value or timeout seconds pass; returns it."""
    end = time.monotonic() + timeout
    while True:
        v = predicate()
        if v or time.monotonic() >= end:
            return v
        time.sleep(interval)


def settings_bytes(values=None, key=FACTORY_KEY):
    """The settings file image: 13 little-endian int32 fields, then the key in code page 932."""
    v = dict(FACTORY)
    v.update(values or {})
    unknown = set(v) - set(SETTINGS_FIELDS)
    if unknown:
        raise ValueError(f"unknown settings fields {sorted(unknown)}")
    data = struct.pack("<13i", *(v[f] for f in SETTINGS_FIELDS))
    return data + key.encode("cp932")


def call_memory_bytes(address="0.0.0.0", gain=1.0, step=0):
    a, b, c, d = (int(x) for x in address.split("."))
    return struct.pack("<Idi", (a << 24) | (b << 16) | (c << 8) | d, gain, step)


def require_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise Skip(f"missing tools: {', '.join(missing)} (scripts/setup installs them)")


def find_fyx():
    """The fyx binary: $FYX_BINARY, else build/release/fyx of this checkout."""
    p = os.environ.get("FYX_BINARY") or str(REPO / "build" / "release" / "fyx")
    if not os.access(p, os.X_OK):
        raise Skip(f"no fyx binary at {p} (scripts/build release)")
    return p


QT_POOL_THREAD = "Thread (pooled)"


class ProcStats:
    """What /proc tells of one process: open fds, threads, resident memory, CPU time."""

    def __init__(self, pid):
        self.pid = pid

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def thread_names(self):
        """Names of the threads alive now, sorted."""
        return sorted(name for name, _ in self.thread_cpu().values())

    def fd_targets(self):
        """What each open fd refers to now (path, socket:[inode], anon_inode:...), sorted."""
        out = []
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                out.append(os.readlink(f"/proc/{self.pid}/fd/{fd}"))
            except OSError:
                pass
        return sorted(out)

    def counts(self):
        """(open fds, threads, resident KiB) of the program itself, leaving out Qt's
        worker pool: it starts threads for parallel painting as it sees fit (up to one
        per CPU), lets each go after 30 s without work, and each holds one eventfd for
        its event loop. What is left must stay flat from one call to the next."""
        for _ in range(20):  # again while threads come or go in between
            names = self.thread_names()
            fds = self.fds()
            if self.thread_names() == names:
                break
            time.sleep(0.05)
        pooled = names.count(QT_POOL_THREAD)
        return fds - pooled, len(names) - pooled, self.rss_kib()

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_profile(self, seconds, step=0.25):
        """(share of one core used over the next `seconds`, {thread name: share}); 0.01 is
        1 %. The kernel's per-thread run times count exactly (tick-based utime and stime
        miss threads that wake often for short spells, and over 10 s one tick is 0.1 %).
        They are read every `step` seconds, so a thread that ends meanwhile counts up to
        its last reading and one that starts counts from its start."""
        first = self.thread_cpu()
        last = dict(first)
        t0 = time.monotonic()
        end = t0 + seconds
        while True:
            now = time.monotonic()
            if now >= end:
                break
            time.sleep(min(step, end - now))
            last.update(self.thread_cpu())
        span = time.monotonic() - t0
        names = {}
        for t, (name, ns) in last.items():
            names[name] = names.get(name, 0.0) + (ns - first.get(t, (name, 0))[1]) / 1e9 / span
        return sum(names.values()), names

    def cpu_share(self, seconds):
        """Share of one core used over the next `seconds` (0.01 = 1 %)."""
        return self.cpu_profile(seconds)[0]

    def thread_cpu(self):
        """{thread id: (name, nanoseconds on a CPU)} of the threads alive now."""
        out = {}
        for t in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{t}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{self.pid}/task/{t}/schedstat") as f:
                    out[t] = (name, int(f.read().split()[0]))
            except OSError:
                pass
        return out

    def tcp(self):
        """(local_port, remote_port, state) of every TCP socket in the process's namespace."""
        out = []
        with open(f"/proc/{self.pid}/net/tcp") as f:
            next(f)
            for line in f:
                p = line.split()
                out.append((int(p[1].split(":")[1], 16), int(p[2].split(":")[1], 16), int(p[3], 16)))
        return out


TCP_ESTABLISHED, TCP_LISTEN = 0x01, 0x0A


# What a low-latency fyx adds to its status box each second while in a call.
PLAYOUT_LINE = re.compile(r"PlayoutDelay (\d+)ms LateBlocks (\d+)")


def playout_figures(text):
    """[(playout delay ms, late blocks so far)] of each second's status lines in text."""
    return [(int(d), int(k)) for d, k in PLAYOUT_LINE.findall(text)]


class StatusLog:
    """A host's status box read now and then during a call, the seconds' playout figures
    stitched together over readings (also when the box has emptied itself in between,
    at the cost of the lines it had since the reading before), each placed on the
    monotonic clock by the reading that found it: the last line one was written less
    than a second before it, the one before a second earlier, and so on."""

    def __init__(self, host):
        self.host = host
        self.text = ""
        self.ticks = []  # (monotonic time, delay ms, late blocks)

    def read(self):
        """Reads the box once; returns the figures new since the last reading."""
        text = self.host.status_text()
        now = time.monotonic()
        new = text[len(self.text):] if text.startswith(self.text) else text
        self.text = text
        figures = playout_figures(new)
        self.ticks.extend((now - 0.5 - (len(figures) - 1 - i), d, k) for i, (d, k) in enumerate(figures))
        return figures


# Runs inside a host's namespace: holds what the host sends on `dev` back (tbf at a
# rate of 8 bit/s: what its bucket still holds passes, the rest waits in its queue)
# until a packet of at least `least` bytes waits, lets it go `ms` ms later (the bucket filled
# again at 10 Gbit/s, a datagram to `peer` to have the queue sent at once, as a change
# of the rate alone does not) and prints the seconds it waited for the packet and held it.
HOLD_SCRIPT = r"""
import re, socket, subprocess, sys, time
dev, ms, peer, least, timeout = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
def tbf(*args):
    subprocess.run(["tc", "qdisc", "replace", "dev", dev, "root", "tbf", *args], check=True)
def backlog():
    out = subprocess.run(["tc", "-s", "qdisc", "show", "dev", dev], capture_output=True, text=True).stdout
    m = re.search(r"backlog (\d+)b", out)
    return int(m.group(1)) if m else 0
FAST = ("rate", "10gbit", "burst", "1000000", "limit", "10000000")
tbf("rate", "8bit", "burst", "1600", "limit", "10000000")
t0 = time.monotonic()
while backlog() < least and time.monotonic() - t0 < timeout:
    pass
t1 = time.monotonic()
time.sleep(ms / 1000.0)
tbf(*FAST)
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"go", (peer, 9))
print(f"{t1 - t0:.4f} {time.monotonic() - t1:.4f}", flush=True)
"""

# Drops everything on a host's link, both ways, until the table is deleted.
CUT_RULES = """
table inet fyxcut {
  chain input { type filter hook input priority -100; policy accept; iifname "eth0" drop; }
  chain output { type filter hook output priority -100; policy accept; oifname "eth0" drop; }
}
"""


class Recorder:
    """Records a source of a host's daemon (raw s16 mono at RECORD_RATE) through parec,
    noting when each piece arrived, so the recording can be placed on the monotonic clock.
    With on_samples, each piece is handed to it (as samples) instead of being kept, for
    recordings too long to hold."""

    def __init__(self, host, source="fyx_speaker.monitor", rate=RECORD_RATE, on_samples=None):
        self.rate = rate
        self.chunks = []
        self.on_samples = on_samples
        self.arrivals = []  # (monotonic time, samples so far)
        self.proc = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", f"--rate={rate}", "--channels=1",
             "--latency-msec=10", "-d", source],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=host.pulse_env())
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        total = 0
        odd = b""
        fd = self.proc.stdout.fileno()
        while True:
            b = os.read(fd, 4096)
            if not b:
                break
            t = time.monotonic()
            total += len(b)
            if self.on_samples is None:
                self.chunks.append(b)
            else:
                b, odd = odd + b, b""
                if len(b) % 2:
                    b, odd = b[:-1], b[-1:]
                self.on_samples(fyxaudio.raw_s16_to_samples(b))
            self.arrivals.append((t, total // 2))

    def stop(self):
        """Ends the recording; returns the samples (floats)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=5)
        self.thread.join(timeout=5)
        return fyxaudio.raw_s16_to_samples(b"".join(self.chunks))

    def start_time(self):
        """Monotonic time of sample 0 (to within the source's delivery delay, the same for
        every recorder): the earliest arrival time minus the duration of what had arrived."""
        return min(t - n / self.rate for t, n in self.arrivals) if self.arrivals else float("nan")


class Player:
    """Plays a WAV file into a host's microphone (through the "fyx_mic_feed" null sink)."""

    def __init__(self, host, wav):
        self.proc = subprocess.Popen(["paplay", "-d", "fyx_mic_feed", str(wav)], env=host.pulse_env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=60):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)


# Writes a sine tone (raw s16 mono at RECORD_RATE) to stdout for ever, its phase running
# on without a seam: one second of it holds a whole number of periods.
TONE_SCRIPT = r"""
import array, math, sys
rate, freq, level = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
second = array.array("h", (int(round(32767 * level * math.sin(2 * math.pi * freq * i / rate)))
                           for i in range(rate))).tobytes()
out = sys.stdout.buffer
while True:
    out.write(second)
"""


class ToneFeed:
    """Plays a steady tone into a host's microphone until stopped, however long (a WAV
    file of half an hour would take a lot of memory to make, and paplay cannot loop one
    without a seam)."""

    def __init__(self, host, freq, level=0.3):
        self.source = subprocess.Popen([sys.executable, "-c", TONE_SCRIPT, str(RECORD_RATE), str(int(freq)),
                                        str(level)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.proc = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RECORD_RATE}", "--channels=1",
             "--latency-msec=50", "-d", "fyx_mic_feed"],
            stdin=self.source.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=host.pulse_env())
        self.source.stdout.close()

    def stop(self):
        for p in (self.proc, self.source):
            if p.poll() is None:
                p.terminate()
        for p in (self.proc, self.source):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


class Host:
    """One machine of the rig: a network namespace, its address, a PulseAudio daemon and
    a working directory in which fyx runs with its own settings files."""

    def __init__(self, rig, name, index):
        self.rig = rig
        self.name = name
        self.addr = f"{SUBNET}.{index + 1}"
        self.ns = f"fyx{name}-{rig.tag}"
        self.dir = rig.work / name
        self.home = self.dir / "fyx"  # fyx's working directory
        self.pulse_dir = self.dir / "pulse"
        self.pulse_server = None
        self.proc = None
        self.log_path = self.dir / "fyx.log"
        self.window = None
        self.settings = dict(FACTORY)
        self.extra_env = {}  # added to fyx's environment at every start

    # -- commands inside the host's namespace
    def netns_cmd(self, cmd):
        return ["ip", "netns", "exec", self.ns] + list(cmd)

    def run(self, cmd, **kw):
        return run(self.netns_cmd(cmd), **kw)

    def popen(self, cmd, **kw):
        return subprocess.Popen(self.netns_cmd(cmd), **kw)

    # -- sound
    def start_pulse(self, clock_speed=None, filters=True):
        """Starts the host's daemon; with clock_speed (e.g. 1.01) its devices run that
        many times as fast as real time, as another machine's sound card would. With
        filters=False it loads no filter on a stream's request (no echo canceller for
        filter.want), unlike a desktop's PulseAudio."""
        # The daemon ends by itself should this process die without tearing the rig down.
        env = dict(os.environ, PULSE_DAEMON_OWNER=str(os.getpid()))
        if clock_speed is not None:
            env["PULSE_DAEMON_CLOCK_SPEED"] = str(clock_speed)
        if not filters:
            env["PULSE_DAEMON_FILTERS"] = "0"
        r = run([str(TOOLS / "pulse-daemon"), "start", str(self.pulse_dir)], env=env)
        self.pulse_server = r.stdout.strip().splitlines()[-1]

    def stop_pulse(self, wait=True):
        """Ends the daemon; with wait=False returns the stopping process to wait for."""
        if not self.pulse_server:
            return None
        self.pulse_server = None
        p = subprocess.Popen([str(TOOLS / "pulse-daemon"), "stop", str(self.pulse_dir)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait:
            p.wait(timeout=30)
        return p

    def pulse_env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "PULSE_RUNTIME_PATH")}
        env["PULSE_SERVER"] = self.pulse_server
        env["HOME"] = str(self.pulse_dir / "home")
        return env

    def play(self, wav):
        return Player(self, wav)

    def feed_tone(self, freq, level=0.3):
        """A steady tone of integer `freq` Hz into the microphone until its stop()."""
        return ToneFeed(self, freq, level)

    def record(self, source="fyx_speaker.monitor", on_samples=None):
        return Recorder(self, source, on_samples=on_samples)

    def echo_path(self, **kw):
        """The acoustic echo of a room at this host, from its speaker into its microphone
        (fyxecho.EchoPath; start() it before fyx starts here)."""
        import fyxecho  # it builds on this module
        return fyxecho.EchoPath(self, **kw)

    # -- settings files
    def write_settings(self, key=FACTORY_KEY, **values):
        self.home.mkdir(parents=True, exist_ok=True)
        self.settings = dict(FACTORY)
        self.settings.update(values)
        p = self.home / "fyx_ini.dat"
        p.write_bytes(settings_bytes(values, key))
        os.chmod(p, 0o600)

    def write_ext_settings(self, text=None, **sections):
        """Writes fyx_ext.ini: either `text` as it is, or sections given as dicts, e.g.
        write_ext_settings(playback=dict(lowLatency=True)); booleans as true/false."""
        self.home.mkdir(parents=True, exist_ok=True)
        if text is None:
            lines = []
            for section, keys in sections.items():
                lines.append(f"[{section}]")
                for k, v in keys.items():
                    if isinstance(v, bool):
                        v = "true" if v else "false"
                    lines.append(f"{k}={v}")
                lines.append("")
            text = "\n".join(lines)
        (self.home / "fyx_ext.ini").write_text(text)

    def write_call_memory(self, address="0.0.0.0", gain=1.0, step=0):
        self.home.mkdir(parents=True, exist_ok=True)
        (self.home / "ip_ini.dat").write_bytes(call_memory_bytes(address, gain, step))

    # -- the program
    def start_fyx(self, binary=None, wait_window=True, extra_env=None):
        """Starts fyx in its working directory inside the host's namespace, with this
        host's sound server and the rig's X server; waits for its window unless told not
        to. extra_env adds to (or, for *_OPTIONS, extends) its environment."""
        binary = os.path.abspath(binary or self.rig.fyx)
        self.home.mkdir(parents=True, exist_ok=True)
        runtime = self.dir / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.dir),
            "XDG_RUNTIME_DIR": str(runtime),
            "DISPLAY": self.rig.display,
            "PULSE_SERVER": self.pulse_server,
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
        }
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        env.setdefault("LSAN_OPTIONS", f"suppressions={LSAN_SUPPRESSIONS}:print_suppressions=0")
        for k, v in (extra_env or self.extra_env).items():
            env[k] = f"{env[k]}:{v}" if k.endswith("_OPTIONS") and env.get(k) else v
        self.logf = open(self.log_path, "ab")
        self.proc = self.popen(["env", "-i"] + [f"{k}={v}" for k, v in env.items()] + [binary],
                               cwd=self.home, stdout=self.logf, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
        self.stats = ProcStats(self.proc.pid)
        self.window = None
        if wait_window:
            self.find_window()
        return self.proc

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def kill_fyx(self, sig=signal.SIGKILL):
        if self.alive():
            self.proc.send_signal(sig)
            self.proc.wait(timeout=10)

    def close_fyx(self, timeout=10):
        """Closes the main window with Escape, as a user would; kills it when that fails.
        Returns the exit code (None when it had to be killed)."""
        if not self.alive():
            return self.proc.returncode if self.proc else None
        self.press_escape()
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill_fyx()
            return None

    def press_escape(self):
        """Escape to the main window, the pointer resting on its title strip."""
        if self.window:
            px, py = self.point(50, 176)
            self.rig.xdo("mousemove", px, py, check=False)
            self.rig.xdo("windowfocus", "--sync", self.window, check=False)
            self.rig.xdo("key", "Escape", check=False)

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    # -- the window, through the X server
    def find_window(self, timeout=30):
        """Waits for fyx's main window, titled with this host's address, and places it on
        its own part of the screen. Returns the X window id."""
        pattern = "^" + re.escape(self.addr) + "$"

        def look():
            if not self.alive():
                raise RuntimeError(f"fyx on {self.name} ended ({self.proc.returncode}):\n{self.log_text()}")
            r = self.rig.xdo("search", "--onlyvisible", "--name", pattern, check=False)
            ids = r.stdout.split()
            return ids[0] if ids else None

        wid = wait_until(look, timeout, 0.1)
        if not wid:
            raise RuntimeError(f"no window titled {self.addr} within {timeout} s:\n{self.log_text()}")
        self.window = wid
        x = 20 + (self.rig.hosts.index(self)) * 420
        self.rig.xdo("windowmove", "--sync", wid, str(x), "40", check=False)
        time.sleep(0.3)
        return wid

    def geometry(self):
        r = self.rig.xdo("getwindowgeometry", "--shell", self.window)
        g = dict(line.split("=", 1) for line in r.stdout.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    # The main window is 115 x 189 dialog units; its controls sit at fixed dialog-unit
    # positions (address field 7,7 101x15; CONNECT 7,25 50x14; DISCONNECT 60,25 50x14;
    # status box 7,41 101x115). Positions are taken in proportion to the window size.
    WINDOW_DU = (115.0, 189.0)

    def point(self, du_x, du_y):
        x, y, w, h = self.geometry()
        return x + int(w * du_x / self.WINDOW_DU[0]), y + int(h * du_y / self.WINDOW_DU[1])

    def click(self, du_x, du_y):
        px, py = self.point(du_x, du_y)
        self.rig.xdo("mousemove", str(px), str(py))  # (--sync waits forever when already there)
        time.sleep(0.03)
        self.rig.xdo("click", "1")

    def type_address(self, address):
        """Types the address into the four fields of the address control, each field
        clicked, emptied and typed as a user would."""
        parts = address.split(".")
        for i, part in enumerate(parts):
            self.click(7 + (i + 0.5) * 101 / 4, 14.5)
            time.sleep(0.05)
            # Select the field's text so that typing replaces it. (No Backspace: in an
            # empty field it moves back to the field before, as in any address control.)
            self.rig.xdo("key", "--clearmodifiers", "ctrl+a")
            self.rig.xdo("type", "--delay", "30", part)
        time.sleep(0.1)

    def click_connect(self):
        self.click(7 + 25, 25 + 7)

    def click_disconnect(self):
        self.click(60 + 25, 25 + 7)

    def connect(self, address):
        self.type_address(address)
        self.click_connect()

    def status_text(self):
        """The text of the status box, selected and copied as a user would (click into it,
        Ctrl+A, Ctrl+C) and read back from the clipboard. The clipboard is first given a
        marker of this reading, so that a copy still on its way (a loaded machine) is
        waited for rather than what an earlier copy, maybe of the other window, left."""
        env = dict(os.environ, DISPLAY=self.rig.display)
        marker = f"fyx-rig: no copy yet {secrets.token_hex(4)}"
        for _ in range(3):
            # xclip serves the marker from the background until the window's copy takes
            # the clipboard over.
            subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=marker, text=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                           timeout=5, check=False)
            self.click(57, 98)
            self.rig.xdo("key", "--clearmodifiers", "ctrl+a")
            self.rig.xdo("key", "--clearmodifiers", "ctrl+c")
            end = time.monotonic() + 3.0
            while time.monotonic() < end:
                time.sleep(0.1)
                r = run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=5, env=env)
                if r.returncode == 0 and r.stdout != marker:
                    return r.stdout
        raise RuntimeError(f"the status box of {self.name} could not be copied")

    # -- link state as the kernel sees it
    def tcp_states(self):
        try:
            return self.stats.tcp()
        except OSError:
            return []

    def listening(self):
        """True when fyx listens on both ports and holds no established call socket."""
        s = self.tcp_states()
        lp = {lport for lport, _, st in s if st == TCP_LISTEN}
        est = [1 for lport, rport, st in s if st == TCP_ESTABLISHED
               and (lport in (self.settings["port1"], self.settings["port2"])
                    or rport in (self.settings["port1"], self.settings["port2"]))]
        return self.settings["port1"] in lp and self.settings["port2"] in lp and not est

    def in_call(self):
        """True when both call connections are established."""
        s = self.tcp_states()
        ports = (self.settings["port1"], self.settings["port2"])
        est = [1 for lport, rport, st in s if st == TCP_ESTABLISHED and (lport in ports or rport in ports)]
        return len(est) >= 2

    # -- the link itself
    def hold_outgoing(self, ms, peer, least=400, timeout=3.0):
        """Holds back what this host sends next on its link: from the next packet of at
        least `least` bytes (an audio block's, not an acknowledgement's) on, everything
        waits for `ms` ms (to within a few ms) and then goes out at once. The link stays
        under a token bucket of 10 Gbit/s afterwards (taking it away would throw what
        waits in it away). Returns (seconds until such a packet came, seconds held)."""
        r = self.run(["python3", "-c", HOLD_SCRIPT, "eth0", str(ms), peer.addr, str(least), str(timeout)],
                     timeout=timeout + 10)
        waited, held = (float(x) for x in r.stdout.split())
        if waited >= timeout:
            raise RuntimeError(f"nothing of {least} bytes or more waited on {self.name}'s link in {timeout} s")
        return waited, held

    def cut_link(self):
        """Drops everything on this host's link, both ways, until mend_link."""
        self.run(["nft", "-f", "-"], input=CUT_RULES)

    def mend_link(self):
        self.run(["nft", "delete", "table", "inet", "fyxcut"])

    def screenshot(self, path):
        run(["import", "-display", self.rig.display, "-window", self.window, str(path)], check=False)


class Rig:
    """Namespaces, link, daemons and X server for `names` hosts; torn down on exit."""

    def __init__(self, names=("A", "B"), fyx=None, keep=False):
        if os.geteuid() != 0:
            raise Skip("the two-host rig needs root (network namespaces, veth)")
        require_tools("ip", "pulseaudio", "pactl", "parec", "paplay", "Xvfb", "xdotool", "xclip",
                      "espeak-ng")
        self.fyx = fyx
        self.tag = f"{os.getpid() % 100000}{secrets.token_hex(2)}"
        base = os.environ.get("FYX_TEST_WORK") or tempfile.gettempdir()
        self.work = Path(tempfile.mkdtemp(prefix=f"fyx-rig-{self.tag}-", dir=base))
        self.keep = keep or bool(os.environ.get("FYX_RIG_KEEP"))
        self.names = names
        self.hosts = []
        self.namespaces = []
        self.xvfb = None
        self.display = None

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.teardown()
            raise
        return self

    def __exit__(self, *exc):
        self.teardown()
        return False

    def host(self, name):
        return next(h for h in self.hosts if h.name == name)

    def _add_ns(self, ns):
        r = run(["ip", "netns", "add", ns], check=False)
        if r.returncode != 0:
            raise Skip(f"cannot make a network namespace: {r.stderr.strip()}")
        self.namespaces.append(ns)
        run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def _build(self):
        for i, name in enumerate(self.names):
            h = Host(self, name, i)
            h.dir.mkdir(parents=True)
            self.hosts.append(h)
            self._add_ns(h.ns)
        if len(self.hosts) == 2:
            a, b = self.hosts
            run(["ip", "link", "add", "name", "eth0", "netns", a.ns, "type", "veth",
                 "peer", "name", "eth0", "netns", b.ns])
        else:
            # More hosts: one bridge in a hub namespace, a veth from each host to it.
            hub = f"fyxHub-{self.tag}"
            self._add_ns(hub)
            run(["ip", "-n", hub, "link", "add", "br0", "type", "bridge"])
            run(["ip", "-n", hub, "link", "set", "br0", "up"])
            for i, h in enumerate(self.hosts):
                run(["ip", "link", "add", "name", "eth0", "netns", h.ns, "type", "veth",
                     "peer", "name", f"p{i}", "netns", hub])
                run(["ip", "-n", hub, "link", "set", f"p{i}", "master", "br0", "up"])
        for h in self.hosts:
            run(["ip", "-n", h.ns, "addr", "add", f"{h.addr}/24", "dev", "eth0"])
            run(["ip", "-n", h.ns, "link", "set", "eth0", "up"])
        self._start_xvfb()
        for h in self.hosts:
            h.start_pulse()
        log(f"rig {self.tag}: hosts {', '.join(f'{h.name}={h.addr}' for h in self.hosts)}, "
            f"display {self.display}, files in {self.work}")

    def _start_xvfb(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=open(self.work / "xvfb.log", "wb"))
        os.close(w)
        buf = b""
        end = time.monotonic() + 15
        while not buf.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            buf += chunk
        os.close(r)
        if not buf.strip():
            raise Skip("Xvfb did not start")
        self.display = ":" + buf.decode().strip()

    def xdo(self, *args, check=True):
        return run(["xdotool"] + [str(a) for a in args], check=check, timeout=15,
                   env=dict(os.environ, DISPLAY=self.display))

    def screenshot(self, path):
        """The whole screen (both windows) as a PNG."""
        run(["import", "-display", self.display, "-window", "root", str(path)], check=False)

    def teardown(self):
        stopping = []
        for h in self.hosts:
            try:
                if h.alive():
                    h.kill_fyx()
            except Exception:
                pass
            stopping.append(h.stop_pulse(wait=False))
        for p in stopping:
            if p:
                p.wait(timeout=30)
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        for ns in reversed(self.namespaces):
            run(["ip", "netns", "del", ns], check=False)
        self.namespaces = []
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def main(argv):
    """fyxrig.py settings FILE [field=value ...] [key=TEXT]: writes a settings file."""
    if len(argv) >= 3 and argv[1] == "settings":
        values, key = {}, FACTORY_KEY
        for a in argv[3:]:
            k, v = a.split("=", 1)
            if k == "key":
                key = v
            else:
                values[k] = int(v)
        Path(argv[2]).write_bytes(settings_bytes(values, key))
        return 0
    print("usage: fyxrig.py settings FILE [field=value ...] [key=TEXT]", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
