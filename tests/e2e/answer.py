"""Who may call: A's answer policy ([calls] answer= and allow= in fyx_ext.ini) against
B, on A's allow list, and X, a third host that is not. Each host's microphone is fed
a tone of its own, so that each recording shows whose microphone reached whom: nothing
of A's may reach a caller before A has answered or after A has declined, and nothing of
the caller may be heard at A meanwhile (A hears its ring instead)."""

import ast
import re
import time

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

RATE = fyxrig.RECORD_RATE
TONES = {"A": 500, "B": 700, "X": 900}
RING_HZ = 425  # A's ring on its own speaker
# A 125 ms frame below this RMS is silence (the tones are fed at 0.3 peak).
SILENT_RMS = 0.01
# Time for what was sent before a change to have been played out (rings and servers).
SETTLE_S = 2.0
RING_TITLE = "着信"


class Answer(E2ECase):
    host_names = ("A", "B", "X")

    # -- helpers
    def start_all(self, mode):
        """Starts B and X at factory settings and A with answer=`mode`, B on its list."""
        a, b, x = self.hosts
        a.write_ext_settings(calls=dict(answer=mode, allow=b.addr))
        self.start()

    def restart_a(self, mode):
        a, b, _ = self.hosts
        a.close_fyx()
        a.write_ext_settings(calls=dict(answer=mode, allow=b.addr))
        a.start_fyx(wait_window=False)
        a.find_window()
        self.assertTrue(wait_until(a.listening, 10), "A does not listen")

    def ring_window(self, timeout=0.0):
        """The id of A's ringing window once it shows (None when it does not)."""
        def look():
            r = self.rig.xdo("search", "--onlyvisible", "--name", f"^{RING_TITLE}$", check=False)
            ids = r.stdout.split()
            return ids[0] if ids else None
        return wait_until(look, timeout, 0.1) if timeout else look()

    def press_in_ring_window(self, wid, key):
        """`key` (alt+a: 応答, alt+d: 拒否) into the ringing window."""
        self.rig.xdo("windowfocus", "--sync", wid, check=False)
        self.rig.xdo("key", "--window", wid, "--clearmodifiers", key)

    def listen(self, seconds):
        recs = {h: h.record() for h in self.hosts}
        time.sleep(seconds)
        return {h: r.stop() for h, r in recs.items()}

    def share(self, samples, who):
        frames = max(1, len(samples) // int(RATE * 0.125))
        return len(fyxaudio.tone_frames(RATE, samples, TONES[who] if who in TONES else who)) / frames

    def assert_tone(self, samples, who, listener, what):
        s = self.share(samples, who)
        log(f"{listener} hears {who}'s tone in {100 * s:.0f} % of the frames ({what})")
        self.assertGreater(s, 0.8, f"{listener} does not hear {who}'s tone {what}")

    def assert_not_hears(self, samples, who, listener, what):
        hits = fyxaudio.tone_frames(RATE, samples, TONES[who] if who in TONES else who)
        log(f"{listener}: {len(hits)} frames of {who}'s tone {what}")
        self.assertEqual(hits, [], f"{listener} heard {who}'s tone {what}")

    def assert_silent(self, samples, listener, what):
        loud = [(round(t, 3), round(v, 4)) for t, v in fyxaudio.frame_levels(RATE, samples) if v > SILENT_RMS]
        log(f"{listener} {what}: {len(loud)} frames above {SILENT_RMS}: {loud[:8]}")
        self.assertEqual(loud, [], f"{listener} heard something {what}")

    def feeds(self):
        fs = [h.feed_tone(TONES[h.name]) for h in self.hosts]
        self.addCleanup(lambda: [f.stop() for f in fs])

    def answered_call(self, caller):
        """caller calls A, who answers at once: both hear each other, no ringing window."""
        a = self.hosts[0]
        self.call(caller, a)
        time.sleep(SETTLE_S)
        self.assertIsNone(self.ring_window(), f"A rang for {caller.name}")
        heard = self.listen(2.0)
        self.assert_tone(heard[a], caller.name, "A", f"from {caller.name}")
        self.assert_tone(heard[caller], "A", caller.name, "from A")
        caller.click_disconnect()
        self.wait_listening([a, caller], 5)

    def ringing_call(self, caller):
        """caller calls A, whose ringing window shows; while it rings the caller hears
        silence (no cut-off) and A hears its ring, nothing of the caller. Returns the
        ringing window and the time it showed."""
        a = self.hosts[0]
        caller.connect(a.addr)
        wid = self.ring_window(10)
        shown = time.monotonic()
        self.assertTrue(wid, f"A's ringing window did not show for {caller.name}")
        self.rig.xdo("windowmove", "--sync", wid, "20", "520", check=False)
        self.assertTrue(wait_until(lambda: caller.in_call() and a.in_call(), 5), "the ringing call is not up")
        heard = self.listen(3.0)
        for h, samples in heard.items():
            fyxaudio.write_wav(str(self.artifacts / f"ringing-{h.name}.wav"), RATE, samples)
        self.assert_silent(heard[caller], caller.name, "while A rang")
        self.assert_not_hears(heard[a], caller.name, "A", "while it rang")
        s = self.share(heard[a], RING_HZ)
        log(f"A hears its ring in {100 * s:.0f} % of the frames")
        self.assertGreater(s, 0.15, "A's ring is not heard on its speaker")
        return wid, shown

    def turned_away(self, caller):
        """caller calls A and is closed at once: it listens again, nothing of A reached it."""
        a = self.hosts[0]
        rec = caller.record()
        caller.connect(a.addr)
        self.wait_listening([caller], 5)
        time.sleep(1.0)
        samples = rec.stop()
        self.assertIsNone(self.ring_window(), f"A rang for {caller.name}")
        self.assert_silent(samples, caller.name, "when A turned it away")
        self.assertTrue(a.listening(), "A does not listen after turning a caller away")

    def status_lines(self, host, pattern):
        text = host.status_text()
        return [line for line in text.splitlines() if re.search(pattern, line)]

    # -- the tests
    def test_each_policy_against_an_allowed_and_an_unknown_caller(self):
        """The table: under all, B and X are answered at once; under ring, B is answered
        at once and X rings (then 応答: both hear each other); under allowlist, B is
        answered and X is turned away, which A's status box says once."""
        a, b, x = self.hosts
        cases = (
            ("all", b, "answer"), ("all", x, "answer"),
            ("ring", b, "answer"), ("ring", x, "ring"),
            ("allowlist", b, "answer"), ("allowlist", x, "turn away"),
        )
        self.start_all("all")
        self.feeds()
        mode_now = "all"
        for mode, caller, expected in cases:
            with self.subTest(mode=mode, caller=caller.name):
                log(f"answer={mode}, {caller.name} calls A: {expected}")
                if mode != mode_now:
                    self.restart_a(mode)
                    mode_now = mode
                if expected == "answer":
                    self.answered_call(caller)
                elif expected == "ring":
                    wid, _ = self.ringing_call(caller)
                    self.press_in_ring_window(wid, "alt+a")
                    self.assertTrue(wait_until(lambda: self.ring_window() is None, 5), "the ringing window stayed")
                    time.sleep(SETTLE_S)
                    heard = self.listen(2.0)
                    self.assert_tone(heard[a], caller.name, "A", "once it answered")
                    self.assert_tone(heard[caller], "A", caller.name, "once A answered")
                    lines = self.status_lines(a, r"call from")
                    log(f"A's status box: {lines}")
                    self.assertIn(f"Incoming call from {caller.addr}.", lines)
                    self.assertIn(f"Answered the call from {caller.addr}.", lines)
                    caller.click_disconnect()
                    self.wait_listening([a, caller], 5)
                else:
                    self.turned_away(caller)
                    self.turned_away(caller)
                    lines = self.status_lines(a, r"^Turned away")
                    self.assertEqual(lines, [f"Turned away {caller.addr} (not on the allow list)."])
        self.assert_alive(a, b, x)

    def test_decline_ends_the_call_for_the_caller(self):
        """Under ring X calls A and A declines (拒否): both connections close, X's status
        box says the call ended, nothing of A reached X, and A then answers B."""
        a, b, x = self.hosts
        self.start_all("ring")
        self.feeds()
        rec = x.record()
        wid, _ = self.ringing_call(x)
        self.press_in_ring_window(wid, "alt+d")
        self.wait_listening([a, x], 5)
        time.sleep(1.0)
        samples = rec.stop()
        fyxaudio.write_wav(str(self.artifacts / "X-whole-call.wav"), RATE, samples)
        self.assert_silent(samples, "X", "in its call that A declined")
        self.assertIsNone(self.ring_window(), "the ringing window stayed")
        self.assertIn("TCP Disconnected.", x.status_text().splitlines())
        self.assertIn(f"Declined the call from {x.addr}.", self.status_lines(a, r"^Declined"))
        self.answered_call(b)
        self.assert_alive(a, b, x)

    def test_no_answer_within_30_s_declines(self):
        """Under ring X calls A and nobody answers: the call holds past X's 20 s receive
        limit (A sends silence), and 30 s after it began to ring A declines it."""
        a, b, x = self.hosts
        self.start_all("ring")
        self.feeds()
        rec = x.record()
        wid, shown = self.ringing_call(x)
        self.assertTrue(wait_until(lambda: self.ring_window() is None, 40), "still ringing after 40 s")
        took = time.monotonic() - shown
        log(f"the ringing window went after {took:.1f} s")
        self.wait_listening([a, x], 5)
        samples = rec.stop()
        self.assertGreater(took, 28.5, "declined before the ring time")
        self.assertLess(took, 33.0, "not declined at the ring time")
        self.assert_silent(samples, "X", "in its call that A did not answer")
        lines = self.status_lines(a, r"^Declined")
        self.assertEqual(lines, [f"Declined the call from {x.addr} (no answer within 30 s)."])
        self.assert_alive(a, b, x)

    def test_flood_from_an_unknown_host_under_allowlist(self):
        """1000 connection attempts from X to each of A's ports under allowlist: A stays
        up, turns every one away at once at low CPU, says so once, and both B's call to A
        and A's own call to B work afterwards."""
        a, b, x = self.hosts
        self.start(hosts=[b])
        a.write_ext_settings(calls=dict(answer="allowlist", allow=b.addr))
        self.start(hosts=[a])
        script = f"""
import socket, threading, time
res = {{}}
def storm(port):
    ok = refused = other = got = 0
    for i in range(1000):
        s = socket.socket()
        s.settimeout(1.0)
        try:
            s.connect(('{a.addr}', port)); ok += 1
            try:
                got += len(s.recv(4096))
            except OSError:
                pass
        except ConnectionRefusedError:
            refused += 1
        except OSError:
            other += 1
        finally:
            s.close()
        time.sleep(0.01)
    res[port] = (ok, refused, other, got)
ts = [threading.Thread(target=storm, args=(p,)) for p in ({a.settings['port1']}, {a.settings['port2']})]
[t.start() for t in ts]; [t.join() for t in ts]
print(res)
"""
        storm = x.popen(["python3", "-c", script], stdout=fyxrig.subprocess.PIPE, text=True)
        time.sleep(1.0)
        cpu = a.stats.cpu_share(5.0)
        out, _ = storm.communicate(timeout=120)
        counts = ast.literal_eval(out.strip())  # {port: (accepted, refused, other, bytes got)}
        log(f"flood (accepted, refused, other, bytes) per port: {counts}; A's CPU {100 * cpu:.1f} % of a core")
        self.assertEqual(sum(v[0] + v[1] + v[2] for v in counts.values()), 2000)
        self.assertTrue(all(v[0] > 0 for v in counts.values()), "no attempt reached a listening port")
        self.assertEqual(sum(v[3] for v in counts.values()), 0, "X got bytes from A")
        self.assertLess(cpu, 0.25, "A works hard under the flood")
        self.assert_alive(a)
        self.wait_listening([a], 5)
        lines = self.status_lines(a, r"^Turned away")
        log(f"A's turned-away lines: {lines}")
        self.assertEqual(lines, [f"Turned away {x.addr} (not on the allow list)."])
        sa, sb = self.speech("A"), self.speech("B")
        for caller, called in ((b, a), (a, b)):
            self.call(caller, called)
            heard = self.talk({a: sa, b: sb})
            self.assert_hears(heard[a], sb, who="A")
            self.assert_hears(heard[b], sa, who="B")
            caller.click_disconnect()
            self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
