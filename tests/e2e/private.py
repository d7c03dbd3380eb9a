"""Private calls between two real fyx: speech both ways with the mark in the title and
the lines in the status box; another passphrase; a classic FYX against a private one,
both ways round; and a man in the middle (tests/tools/fyxrelay.py on a third host) that
flips a bit, drops a block, sends a block twice or puts an earlier call's blocks in
place of the live ones, each ending the call with its line and nothing played of it,
or cuts the call on the way, which both sides tell from a hang-up; and a recording of the wire, in which silence repeats under the classic cipher and
never under the private one."""

import re
import subprocess
import sys
import time
from pathlib import Path

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

RATE = fyxrig.RECORD_RATE
KEY = "a long private passphrase of our own, 2026"
PRIVATE = dict(privacy=dict(privateCall=True))
MARK = " [秘密]"
TONE_HZ = 700
# A 125 ms stretch below this RMS counts as silence (the tone is sent at 0.21 RMS).
SILENT_RMS = 0.01
RELAY = Path(__file__).resolve().parent.parent / "tools" / "fyxrelay.py"
# The factory block (8000 Hz, 16 bits) on the wire: sealed, and the classic one.
BLOCK = 2000
SEALED = BLOCK + 17
# What the caller sends on its sound's connection before the first block: its two
# handshake records and the stream's header.
START_BYTES = 2 * 80 + 24

NOT_PRIVATE = r"Call ended: the other side (is not making private calls|did not begin a private call within 2 seconds)\.\n"
MISMATCH = "Call ended: the other side does not share this private key.\n"
TAMPERED = "Call ended: the call was tampered with.\n"
CUT = "Call ended: the call was cut on the way.\n"


class PrivateCase(E2ECase):

    def title(self, host):
        return self.rig.xdo("getwindowname", host.window).stdout.rstrip("\n")

    def wait_status(self, host, pattern, timeout):
        text = ""

        def found():
            nonlocal text
            text = host.status_text()
            return re.search(pattern, text) is not None

        ok = wait_until(found, timeout, 0.5)
        (self.artifacts / f"status-{host.name}.txt").write_text(text)
        if not ok:
            self.save_screen(f"status-{host.name}")
        self.assertTrue(ok, f"{host.name}'s status box has no {pattern!r}:\n{text[-1500:]}")
        return text

    def start_host(self, host, private=True, key=KEY):
        host.write_settings(key=key, useDefaultKey=0)
        if private:
            host.write_ext_settings(**PRIVATE)
        host.start_fyx(wait_window=False)

    def start_hosts(self, *pairs):
        """pairs: (host, private, key) each; waits until all listen."""
        for host, private, key in pairs:
            self.start_host(host, private, key)
        for host, _, _ in pairs:
            host.find_window()
        for host, _, _ in pairs:
            self.assertTrue(wait_until(host.listening, 10), f"fyx on {host.name} does not listen")

    def established(self, host):
        ports = (host.settings["port1"], host.settings["port2"])
        return [1 for lport, rport, st in host.tcp_states()
                if st == fyxrig.TCP_ESTABLISHED and (lport in ports or rport in ports)]

    def assert_silent(self, samples, who):
        frames = fyxaudio.frame_levels(RATE, samples, 0.125)
        loud = [(round(t, 3), round(v, 4)) for t, v in frames if v > SILENT_RMS]
        self.assertEqual(loud, [], f"{who} played sound (time s, rms): {loud[:10]}")

    def assert_only_tone(self, samples, who):
        """Whatever `who` played is the tone that was sent: no noise, no other sound."""
        tone = set(round(t, 3) for t in fyxaudio.tone_frames(RATE, samples, TONE_HZ, ratio=10.0))
        frames = fyxaudio.frame_levels(RATE, samples, 0.125)
        odd = [(round(t, 3), round(v, 4)) for t, v in frames if v > SILENT_RMS and round(t, 3) not in tone]
        # A frame where the tone begins or ends holds only part of it: one beside a
        # tone frame may pass when it is quieter than the tone.
        odd = [(t, v) for t, v in odd
               if not (v < 0.15 and (round(t - 0.125, 3) in tone or round(t + 0.125, 3) in tone))]
        self.assertEqual(odd, [], f"{who} played something that is not the tone (time s, rms): {odd[:10]}")
        return tone


class PrivateCalls(PrivateCase):

    def test_speech_both_ways(self):
        a, b = self.hosts
        self.start_hosts((a, True, KEY), (b, True, KEY))
        for h in (a, b):
            self.wait_status(h, r"Private key derived in \d+\.\d\d s\.\n", 10)
        sa, sb = self.speech("A"), self.speech("B")
        self.call(a, b)
        self.wait_status(a, re.escape(f"TCP Connected.\nConnected with {b.addr}.\nPrivate call with {b.addr}.\n"), 10)
        self.wait_status(b, re.escape(f"TCP Connected.\nConnected with {a.addr}.\nPrivate call with {a.addr}.\n"), 10)
        for h in (a, b):
            self.assertEqual(self.title(h), h.addr + MARK)
        got = self.talk({a: sa, b: sb})
        self.save_screen("in-call")
        self.assert_hears(got[b], sa, others=[sb], who="B")
        self.assert_hears(got[a], sb, others=[sa], who="A")
        b.click_disconnect()
        self.wait_listening([a, b], 5)
        # B ended its stream with the last message: A was hung up on, not cut.
        self.wait_status(a, re.escape(f"{b.addr} hung up.\n"), 5)
        self.assertNotIn(CUT, a.status_text())
        for h in (a, b):
            self.assertTrue(wait_until(lambda: self.title(h) == h.addr, 5), f"{h.name}'s title keeps the mark")
        self.assert_alive(a, b)
        # Nothing of the key on the way out.
        for h in (a, b):
            self.assertNotIn(KEY, h.log_text())

    def test_cleared_blocks_keep_the_stream(self):
        """BC throws a received block away: a private call's is opened all the same, so
        the blocks after it still open and the call goes on with the sound."""
        a, b = self.hosts
        self.start_hosts((a, True, KEY), (b, True, KEY))
        feed = a.feed_tone(TONE_HZ)
        try:
            self.call(a, b)
            self.wait_status(b, re.escape("Private call with"), 10)
            for _ in range(3):
                b.click(14, 164)  # BC
                time.sleep(0.5)
            self.wait_status(b, re.escape(">>>received some block lost!\n"), 10)
            rec = b.record()
            time.sleep(2.0)
            got = rec.stop()
        finally:
            feed.stop()
        fyxaudio.write_wav(str(self.artifacts / "received-B.wav"), RATE, got)
        self.assertNotIn("tampered", b.status_text())
        self.assertTrue(a.in_call() and b.in_call(), "the call ended")
        tone = fyxaudio.tone_frames(RATE, got, TONE_HZ, ratio=10.0)
        self.assertGreaterEqual(len(tone), 10, "B does not hear the tone after the clears")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    def test_wrong_passphrase(self):
        """Both sides private, each with another user key: both end the call at once
        with the same line, and neither played anything."""
        a, b = self.hosts
        self.start_hosts((a, True, KEY), (b, True, "another private passphrase"))
        feeds = [a.feed_tone(TONE_HZ), b.feed_tone(TONE_HZ)]
        recs = {h: h.record() for h in (a, b)}
        try:
            a.connect(b.addr)
            for h in (a, b):
                self.wait_status(h, re.escape(MISMATCH), 15)
            self.wait_listening([a, b], 10)
        finally:
            got = {h: r.stop() for h, r in recs.items()}
            for f in feeds:
                f.stop()
        for h in (a, b):
            self.assert_silent(got[h], h.name)
            self.assertNotIn("TCP Connected.", h.status_text())
        self.assert_alive(a, b)

    def test_preset_key_is_refused(self):
        """A fyx_ext.ini with private calls on beside classic settings that use the preset
        common key: the status box says at once that such a key cannot be used, and a
        call from a private peer ends with this side having no private key, unplayed."""
        a, b = self.hosts
        a.write_settings()  # the factory settings: the preset common key
        a.write_ext_settings(**PRIVATE)
        a.start_fyx(wait_window=False)
        self.start_host(b, True, KEY)
        for h in (a, b):
            h.find_window()
            self.assertTrue(wait_until(h.listening, 10), f"fyx on {h.name} does not listen")
        self.wait_status(a, re.escape("Private calls need a user key of your own (not the factory key or the "
                                      "preset common key).\n"), 10)
        feed = b.feed_tone(TONE_HZ)
        rec = a.record()
        try:
            b.connect(a.addr)
            self.wait_status(a, re.escape("Call ended: this side has no private key.\n"), 10)
            self.wait_listening([a, b], 10)
        finally:
            got = rec.stop()
            feed.stop()
        self.assert_silent(got, "A")
        self.assert_alive(a, b)

    def classic_against_private(self, classic_calls):
        """One side classic, the other private with a good key: the private side ends
        the call within 2 s and says why; neither side plays anything of the other."""
        a, b = self.hosts
        self.start_hosts((a, False, KEY), (b, True, KEY))
        self.wait_status(b, r"Private key derived in", 10)
        caller, callee = (a, b) if classic_calls else (b, a)
        feeds = [a.feed_tone(TONE_HZ), b.feed_tone(TONE_HZ)]
        recs = {h: h.record() for h in (a, b)}
        try:
            t0 = time.monotonic()
            caller.connect(callee.addr)
            self.assertTrue(wait_until(lambda: self.established(b), 5, 0.01), "no connection came about")
            up = time.monotonic()
            self.assertTrue(wait_until(lambda: not self.established(b), 10, 0.01), "the call did not end")
            took = time.monotonic() - up
            log(f"the private side ended the call {took:.2f} s after its connections came up "
                f"({time.monotonic() - t0:.2f} s after CONNECT)")
            self.assertLess(took, 2.5)
            self.wait_status(b, NOT_PRIVATE, 10)
            self.wait_listening([a, b], 10)
        finally:
            got = {h: r.stop() for h, r in recs.items()}
            for f in feeds:
                f.stop()
        for h in (a, b):
            fyxaudio.write_wav(str(self.artifacts / f"received-{h.name}.wav"), RATE, got[h])
            self.assert_silent(got[h], h.name)
        self.assertNotIn("TCP Connected.", b.status_text())
        self.assert_alive(a, b)

    def test_classic_calls_private(self):
        self.classic_against_private(classic_calls=True)

    def test_private_calls_classic(self):
        self.classic_against_private(classic_calls=False)


class ManInTheMiddle(PrivateCase):
    """A calls M, whose relay passes both connections on to B: A's sound reaches B
    through M, which tampers with it after the start of the stream."""

    host_names = ("A", "B", "M")

    def relay(self, name, *args):
        m = self.rig.host("M")
        b = self.rig.host("B")
        directory = self.artifacts / name
        proc = m.popen([sys.executable, str(RELAY), "--to", b.addr, "--record", str(directory)] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        return proc, directory

    def call_through(self, a, b, seconds):
        """A calls M (so B) with a tone in A's microphone; B's speaker recorded."""
        m = self.rig.host("M")
        feed = a.feed_tone(TONE_HZ)
        rec = b.record()
        try:
            a.connect(m.addr)
            self.assertTrue(wait_until(lambda: self.established(b), 5), "no call reached B")
            time.sleep(seconds)
        finally:
            got = rec.stop()
            feed.stop()
        return got

    def tampered(self, mode, at):
        a, b = self.hosts[0], self.hosts[1]
        self.start_hosts((a, True, KEY), (b, True, KEY))
        args = ["--port", "9091", "--skip", str(START_BYTES), "--block", str(SEALED), "--mode", mode, "--at", str(at)]
        if mode == "splice":
            # An earlier call, recorded on the way.
            proc, earlier = self.relay("earlier")
            self.call_through(a, b, 3.0)
            a.click_disconnect()
            self.wait_listening([a, b], 10)
            proc.kill()
            proc.wait()
            args += ["--splice-from", str(earlier / "9091-up-0.bin")]
        self.relay("tampered", *args)
        got = self.call_through(a, b, 6.0)
        fyxaudio.write_wav(str(self.artifacts / "received-B.wav"), RATE, got)
        self.wait_status(b, re.escape(TAMPERED), 10)
        self.wait_listening([a, b], 10)
        tone = self.assert_only_tone(got, "B")
        # The call carried the tone up to the tampered block (of 125 ms, as the frames
        # are), and nothing from there on: one frame more for the frames' offset.
        log(f"B played {len(tone)} frames of the tone; the stream was tampered with at block {at}")
        self.assertGreaterEqual(len(tone), at // 2, "B heard too little of the call before the tampering")
        self.assertLessEqual(len(tone), at + 1, "B played blocks from the tampered one on")
        self.assert_alive(a, b)

    def test_one_bit_flipped(self):
        self.tampered("flip", 16)

    def test_block_dropped(self):
        self.tampered("drop", 16)

    def test_block_replayed(self):
        self.tampered("replay", 16)

    def test_earlier_call_replayed(self):
        self.tampered("splice", 16)

    def test_cut_on_the_way(self):
        """M closes both sides of both connections mid-call: each host says the call was
        cut, neither that the other hung up."""
        a, b = self.hosts[0], self.hosts[1]
        self.start_hosts((a, True, KEY), (b, True, KEY))
        self.relay("cut", "--port", "9091", "--skip", str(START_BYTES), "--block", str(SEALED),
                   "--mode", "cut", "--at", "16")
        self.call_through(a, b, 3.0)  # block 16 goes 2 s into the call
        for h in (a, b):
            self.wait_status(h, re.escape(CUT), 10)
        self.wait_listening([a, b], 10)
        for h in (a, b):
            self.assertNotIn("hung up.", h.status_text())
        self.assert_alive(a, b)

    def test_hang_up_through_the_relay(self):
        """The same path, the call ended by either side in turn: the other is told it was
        hung up on, not that the call was cut (the relay passes every close on)."""
        a, b = self.hosts[0], self.hosts[1]
        m = self.rig.host("M")
        self.start_hosts((a, True, KEY), (b, True, KEY))
        self.relay("hang-up")
        for ender, other in ((b, a), (a, b)):
            before = other.status_text().count("hung up.")
            self.call_through(a, b, 1.5)
            ender.click_disconnect()
            self.wait_status(other, re.escape(f"{m.addr} hung up.\n"), 10)
            self.wait_listening([a, b], 10)
            self.assertEqual(other.status_text().count("hung up."), before + 1)
        for h in (a, b):
            self.assertNotIn(CUT, h.status_text())
        self.assert_alive(a, b)

    def test_a_wrong_key_gets_one_proof_per_call(self):
        """A calls M, which passes both connections on to B with another key: the call
        ends as a key mismatch, and of the two connections only one came to a proof.
        Whoever answers a caller without the key learns whether one guess was right."""
        a, b = self.hosts[0], self.hosts[1]
        self.start_hosts((a, True, KEY), (b, True, "another private passphrase"))
        proc, directory = self.relay("wrong-key")
        m = self.rig.host("M")
        a.connect(m.addr)
        for h in (a, b):
            self.wait_status(h, re.escape(MISMATCH), 15)
        self.wait_listening([a, b], 10)
        proc.kill()
        proc.wait()
        kinds = []
        for stream in sorted(directory.glob("*.bin")):
            data = stream.read_bytes()
            for i in range(0, len(data) - 79, 80):
                record = data[i:i + 80]
                if record[:6] != b"FYX-PC":
                    break
                kinds.append((stream.name, record[7]))
        log(f"handshake records on the wire: {kinds}")
        proofs = [k for k in kinds if k[1] in (3, 4)]
        self.assertTrue(any(k[1] == 1 for k in kinds), "no hello on the wire")
        self.assertEqual(len(proofs), 1, "more than one proof in a call with a wrong key")
        self.assertEqual(proofs[0][1], 3, "the answerer proved itself to a caller without the key")
        self.assert_alive(a, b)

    def blocks_on_the_wire(self, private):
        """Both microphones silent; the blocks A sent through M in 3 s."""
        a, b = self.hosts[0], self.hosts[1]
        self.start_hosts((a, private, KEY), (b, private, KEY))
        proc, directory = self.relay("wire-private" if private else "wire-classic")
        m = self.rig.host("M")
        a.connect(m.addr)
        self.assertTrue(wait_until(lambda: self.established(b), 5), "no call reached B")
        time.sleep(3.0)
        a.click_disconnect()
        self.wait_listening([a, b], 10)
        proc.kill()
        proc.wait()
        data = (directory / "9091-up-0.bin").read_bytes()
        skip, size = (START_BYTES, SEALED) if private else (0, BLOCK)
        data = data[skip:]
        return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]

    def test_silence_repeats_on_the_classic_wire_only(self):
        classic = self.blocks_on_the_wire(private=False)
        self.assertGreater(len(classic), 10)
        log(f"classic: {len(classic)} blocks, {len(set(classic))} different")
        self.assertLess(len(set(classic)), len(classic) // 2, "the classic cipher did not repeat silence")
        for h in self.hosts:
            if h.alive():
                h.close_fyx()
        private = self.blocks_on_the_wire(private=True)
        self.assertGreater(len(private), 10)
        log(f"private: {len(private)} blocks, {len(set(private))} different")
        self.assertEqual(len(set(private)), len(private), "a sealed block repeated")
