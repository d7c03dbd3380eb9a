"""The rig's acoustic echo at a host: what the host's speaker plays (the monitor of
fyx_speaker) goes through a fixed room into the host's microphone (played into the null
sink fyx_mic_feed, which fyx_mic hears; the server mixes it there with anything else
played into the microphone, such as the host's own speech).

    parec fyx_speaker.monitor | fyx-echo-path | pacat fyx_mic_feed

fyx-echo-path (tests/tools/echo_path.cpp) is the room: a direct path and 150 ms of
exponentially decaying noise from a fixed seed, 6 dB down. The way in and out (parec's
fragments, pacat's queue, the null sinks' periods) has a delay of its own; it is
measured with clicks, then the tool's delay line makes up the rest, so that the echo's
direct path comes `delay_ms` (40) after the speaker played it, as the two recorders
(the speaker's monitor and the microphone) see it. The delay is checked again after the
calls (`measure`), since it holds only as long as nothing in the chain falls behind.

    path = fyxecho.EchoPath(host)   # before fyx starts on the host
    path.start()                    # measures and sets the delay; path.own_ms, path.delay_ms
    ...
    path.stop()
"""

import os
import random
import signal
import statistics
import subprocess
import time
from pathlib import Path

import fyxaudio
from fyxrig import RECORD_RATE, REPO, Skip, log

CLICK_LEVEL = 0.8


def find_tool():
    """fyx-echo-path: $FYX_ECHO_PATH, else beside $FYX_BINARY's build, else the release build."""
    candidates = [os.environ.get("FYX_ECHO_PATH")]
    if os.environ.get("FYX_BINARY"):
        candidates.append(str(Path(os.environ["FYX_BINARY"]).parent / "tests" / "tools" / "fyx-echo-path"))
    candidates.append(str(REPO / "build" / "release" / "tests" / "tools" / "fyx-echo-path"))
    for p in candidates:
        if p and os.access(p, os.X_OK):
            return p
    raise Skip("no fyx-echo-path (build the tests/tools target, or set FYX_ECHO_PATH)")


def realtime_prefix():
    """["chrt", "-f", "10"] where this process may give a real-time priority (as root),
    else nothing: the chain then runs as any other process."""
    try:
        os.sched_get_priority_max(os.SCHED_FIFO)
        if os.geteuid() == 0 and subprocess.run(["chrt", "-f", "10", "true"], stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL).returncode == 0:
            return ["chrt", "-f", "10"]
    except (OSError, AttributeError):
        pass
    return []


class EchoPath:
    def __init__(self, host, delay_ms=40.0, gain_db=-6.0, room_ms=150.0, seed=1, tool=None):
        self.host = host
        self.target_ms = delay_ms
        self.gain_db = gain_db
        self.room_ms = room_ms
        self.seed = seed
        self.tool = tool or find_tool()
        self.control = host.dir / "echo-path.delay"
        self.procs = []
        self.own_ms = None    # the way in and out, measured
        self.delay_ms = None  # the direct path's delay, measured once set
        self.tool_ms = 0.0    # what the tool's delay line adds

    # -- the chain
    def start(self, calibrate=True):
        """Starts the chain with the room left out and no delay of its own, measures the
        way's delay, sets the tool's delay line to make up `delay_ms`, measures again and
        puts the room in. Raises Skip when the way alone is longer than `delay_ms`."""
        env = self.host.pulse_env()
        fmt = ["--raw", "--format=s16le", f"--rate={RECORD_RATE}", "--channels=1"]
        # A room does not fall behind: on a loaded machine the chain did (its delay grew
        # by up to 100 ms within a series), so it runs at a real-time priority where it
        # may, and the player keeps 20 ms queued rather than 10.
        rt = realtime_prefix()
        rec = subprocess.Popen([*rt, "parec", *fmt, "--latency-msec=5", "-d", "fyx_speaker.monitor"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        room = subprocess.Popen([*rt, self.tool, "--rate", str(RECORD_RATE), "--gain-db", str(self.gain_db),
                                 "--room-ms", str(self.room_ms), "--seed", str(self.seed),
                                 "--delay-file", str(self.control), "--direct"],
                                stdin=rec.stdout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        rec.stdout.close()
        play = subprocess.Popen([*rt, "pacat", "--playback", *fmt, "--latency-msec=20", "-d", "fyx_mic_feed"],
                                stdin=room.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        room.stdout.close()
        self.procs = [rec, room, play]
        self._room = room
        if not calibrate:
            self._set(0.0, direct=False)
            return
        time.sleep(0.5)
        self.own_ms = self.measure()
        if self.own_ms is None:
            self.stop()
            raise AssertionError("the echo path's clicks did not come through")
        if self.own_ms >= self.target_ms - 1:
            self.stop()
            raise Skip(f"the rig's echo path alone takes {self.own_ms:.1f} ms, not less than {self.target_ms} ms")
        self._set(self.target_ms - self.own_ms, direct=True)
        again = self.measure()
        if again is not None:
            self._set(max(0.0, self.tool_ms + self.target_ms - again), direct=True)
        self.delay_ms = self.measure()
        log(f"echo path at {self.host.name}: its way {self.own_ms:.1f} ms, the tool's delay "
            f"{self.tool_ms:.1f} ms, the direct path {self.delay_ms:.1f} ms after the speaker")
        self._set(self.tool_ms, direct=False)

    def _set(self, tool_ms, direct):
        self.tool_ms = tool_ms
        self.control.write_text(f"{tool_ms:.3f} {'direct' if direct else 'room'}\n")
        self._room.send_signal(signal.SIGUSR1)
        time.sleep(0.3)  # the next piece read takes it

    def set_room(self, direct):
        """Leaves the room out (direct) or puts it in, the delay unchanged."""
        self._set(self.tool_ms, direct)

    def measure(self, clicks=8, seed=3):
        """The delay (ms, median) from the speaker's monitor to the microphone of clicks
        played into the speaker, with the room as it is set (measure with the room left
        out: its direct path is only part of its sound). None when too few came."""
        rnd = random.Random(seed)
        t, times = 0.3, []
        for _ in range(clicks):
            times.append(t)
            t += rnd.uniform(0.45, 0.7)
        path = self.host.dir / "echo-clicks.wav"
        fyxaudio.write_wav(str(path), RECORD_RATE,
                           fyxaudio.click_train(RECORD_RATE, times, level=CLICK_LEVEL, total=t + 0.5))
        speaker = self.host.record("fyx_speaker.monitor")
        mic = self.host.record("fyx_mic")
        time.sleep(0.3)
        player = subprocess.Popen(["paplay", "-d", "fyx_speaker", str(path)], env=self.host.pulse_env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        player.wait(timeout=60)
        time.sleep(0.5)
        s = speaker.stop()
        m = mic.stop()
        level = CLICK_LEVEL * 10 ** (self.gain_db / 20)
        sent = [x + speaker.start_time() for x in fyxaudio.onsets(RECORD_RATE, s, CLICK_LEVEL / 2)]
        got = [x + mic.start_time() for x in fyxaudio.onsets(RECORD_RATE, m, level / 2)]
        lat = fyxaudio.match_onsets(sent, got, 0.5, tolerance=0.02)
        if len(lat) < clicks // 2:
            return None
        return 1000 * statistics.median(lat)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []

    def alive(self):
        return bool(self.procs) and all(p.poll() is None for p in self.procs)


# -- A call over the echo path, and what it shows

WINDOW_S = 0.5


class Take:
    """The recordings of one stretch of a call over the echo path at b, all on the
    monotonic clock: a's microphone and speaker, b's microphone and speaker."""

    def __init__(self, a, b):
        self.a_ear = a.record("fyx_speaker.monitor")
        self.b_mic = b.record("fyx_mic")
        self.b_speaker = b.record("fyx_speaker.monitor")
        self.samples = {}
        self.start = {}

    def stop(self):
        for name in ("a_ear", "b_mic", "b_speaker"):
            rec = getattr(self, name)
            self.samples[name] = rec.stop()
            self.start[name] = rec.start_time()

    def save(self, directory, tag=""):
        for name, samples in self.samples.items():
            fyxaudio.write_wav(str(Path(directory) / f"{tag}{name}.wav"), RECORD_RATE, samples)

    def piece(self, name, t0, t1):
        """The samples of recording `name` between monotonic times t0 and t1."""
        s = self.samples[name]
        i0 = max(0, int(round((t0 - self.start[name]) * RECORD_RATE)))
        i1 = max(i0, min(len(s), int(round((t1 - self.start[name]) * RECORD_RATE))))
        return s[i0:i1]

    def energy(self, name, t0, t1):
        return sum(v * v for v in self.piece(name, t0, t1))

    def find(self, speech, name, t0, t1):
        """Where (monotonic time) `speech` begins in recording `name` between t0 and t1,
        and how well it matches there (fyxaudio.match)."""
        m = fyxaudio.match(speech.rate, speech.samples, RECORD_RATE, self.piece(name, t0, t1))
        return t0 + m["lag"], m


def talk_over_echo(a, b, far, near, double_talk_at=None, gap=1.5, tail=1.5):
    """With a call up between a and b and the echo path running at b: a says `far`
    (a Speech, into its microphone); b says `near` `double_talk_at` seconds into it when
    given (double talk), and once more alone after far's echo has come back. Returns the
    Take and the monotonic times at which the players were started:
    (take, far_at, double_at or None, alone_at)."""
    take = Take(a, b)
    time.sleep(0.3)
    far_at = time.monotonic()
    pa = a.play(far.path)
    double_at = None
    if double_talk_at is not None:
        time.sleep(double_talk_at)
        double_at = time.monotonic()
        pb = b.play(near.path)
        pb.wait(timeout=60)
    pa.wait(timeout=60)
    time.sleep(gap)
    alone_at = time.monotonic()
    b.play(near.path).wait(timeout=60)
    time.sleep(tail)
    take.stop()
    return take, far_at, double_at, alone_at


class EchoFigures:
    """What a Take shows of the echo canceller at b.

    - where far's echo lies in b's microphone (echo_at), and how late what b sends
      reaches a's speaker (b_to_a, from near said alone);
    - per window of 0.5 s of far's echo (single talk only), the echo in b's microphone
      against what came back of it to a's speaker: erle_windows (dB);
    - erle: over far's single talk from 2 s after the echo began; converged: the time
      from the echo's start after which every second of single talk reaches `goal` dB;
    - near said alone and in double talk, at a's speaker against b's microphone:
      near_alone_db, near_double_db (the level lost on the way, dB; near said alone
      in b's microphone holds nothing else); near_match: how well a hears near alone.
    """

    def __init__(self, take, far, near, far_at, double_at, alone_at, goal=30.0, floor=1e-12):
        self.goal = goal
        self.echo_at, m = take.find(far, "b_mic", far_at, far_at + far.seconds + 2.0)
        self.echo_match = m["ncc"]
        mic_near_at, _ = take.find(near, "b_mic", alone_at, alone_at + near.seconds + 2.0)
        self.near_mic_at = mic_near_at
        ear_near_at, nm = take.find(near, "a_ear", alone_at, alone_at + near.seconds + 3.0)
        self.near_match = nm["ncc"]
        self.b_to_a = ear_near_at - mic_near_at
        d = self.b_to_a
        end = self.echo_at + far.seconds
        single_end = end
        if double_at is not None:
            single_end = min(end, double_at + (self.echo_at - far_at) - 0.25)
        self.erle_windows = []
        t = self.echo_at
        peak = max((take.energy("b_mic", x, x + WINDOW_S) for x in self._steps(self.echo_at, single_end)),
                   default=0.0)
        while t + WINDOW_S <= single_end:
            e_mic = take.energy("b_mic", t, t + WINDOW_S)
            e_ear = take.energy("a_ear", t + d, t + d + WINDOW_S)
            if e_mic > peak * 1e-3:  # windows with echo in them
                self.erle_windows.append((t - self.echo_at, e_mic, e_ear))
            t += WINDOW_S
        kept = [(m_, e_) for (x, m_, e_) in self.erle_windows if x >= 2.0]
        self.erle = self._db(sum(m_ for m_, _ in kept), sum(e_ for _, e_ in kept), floor)
        self.converged = None
        for i, (x, _, _) in enumerate(self.erle_windows):
            rest = self.erle_windows[i:]
            seconds = [rest[k:k + 2] for k in range(0, len(rest) - 1)]
            if seconds and all(self._db(sum(w[1] for w in s), sum(w[2] for w in s), floor) >= goal
                               for s in seconds):
                self.converged = x
                break
        # near alone: its span in b's microphone, and the same at a's speaker
        n0, n1 = mic_near_at, mic_near_at + near.seconds
        self.near_alone_db = self._db(take.energy("b_mic", n0, n1), take.energy("a_ear", n0 + d, n1 + d), floor)
        self.near_double_db = None
        if double_at is not None:
            dmic, _ = take.find(near, "b_mic", double_at, double_at + near.seconds + 2.0)
            # in b's microphone near is mixed with the echo: its own level is that of the
            # alone take; at a's speaker only near (and what is left of the echo) should be
            self.near_double_db = self._db(take.energy("b_mic", n0, n1),
                                           take.energy("a_ear", dmic + d, dmic + d + near.seconds), floor)
            self.double_mic_at = dmic

    @staticmethod
    def _steps(t0, t1):
        t = t0
        while t + WINDOW_S <= t1:
            yield t
            t += WINDOW_S

    @staticmethod
    def _db(num, den, floor):
        import math
        return 10 * math.log10(max(num, floor) / max(den, floor))

    def lines(self):
        out = [f"far's echo in b's microphone at +{self.echo_at:.2f} (match {self.echo_match:.2f}); "
               f"b to a {1000 * self.b_to_a:.0f} ms",
               f"ERLE from 2 s: {self.erle:.1f} dB; converged to {self.goal:.0f} dB after "
               + (f"{self.converged:.1f} s" if self.converged is not None else "never"),
               "ERLE per 0.5 s: " + " ".join(f"{self._db(m_, e_, 1e-12):.0f}" for _, m_, e_ in self.erle_windows),
               f"near alone: {self.near_alone_db:.1f} dB lost (match {self.near_match:.2f})"]
        if self.near_double_db is not None:
            out.append(f"near in double talk: {self.near_double_db:.1f} dB lost")
        return out
