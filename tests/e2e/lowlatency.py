"""Calls with low-latency playback (fyx_ext.ini: [playback] lowLatency=true), at both
ends or at one: speech both ways; sound clocks 1 % apart, which the drift correction
must absorb without silences or a creeping delay; a block held back on the link, which
must leave a short, smooth gap rather than ⅛ s of silence; an outage of the link, after
which the delay must come back down; and the fault cases of faults.py run again with
the option on."""

import time

from e2ecase import E2ECase, log, wait_until
import calls
import faults
import fyxaudio
import fyxrig

LOW_LATENCY = dict(playback=dict(lowLatency=True))
RATE = fyxrig.RECORD_RATE


def write_low_latency(hosts):
    for h in hosts:
        h.write_ext_settings(**LOW_LATENCY)


class LowLatencyChecks:
    """For a test case: what a status box says of a side's playout."""

    def playout(self, host):
        """The playout figures of every second of host's status box so far."""
        text = host.status_text()
        (self.artifacts / f"status-{host.name}.txt").write_text(text)
        return fyxrig.playout_figures(text)

    def assert_low_latency(self, host, on=True, before="", timeout=8.0):
        """What host's status box gained after `before` (an earlier reading of it) shows
        the playout line each second in a call (on), or, once the call has shown its
        levels for two seconds, does not (off)."""
        def gained():
            text = host.status_text()
            return text[len(before):] if text.startswith(before) else text
        if on:
            ok = wait_until(lambda: fyxrig.playout_figures(gained()), timeout, 0.5)
            self.assertTrue(ok, f"{host.name} shows no PlayoutDelay line in a call: the option "
                                "did not take effect")
        else:
            wait_until(lambda: gained().count("ReceivingBuffer") >= 2, timeout, 0.5)
            text = gained()
            self.assertIn("ReceivingBuffer", text)
            self.assertNotIn("PlayoutDelay", text, f"{host.name} without the option shows playout figures")


class BothEndsLowLatency(LowLatencyChecks):
    """Mixed into a test case of another module: every host started by start() has the
    option on, and every call checks that both sides show it took effect."""

    def start(self, key=fyxrig.FACTORY_KEY, hosts=None, **settings):
        write_low_latency(hosts or self.hosts)
        super().start(key=key, hosts=hosts, **settings)

    def call(self, caller, callee, timeout=5):
        before = {h: h.status_text() for h in (caller, callee)}
        super().call(caller, callee, timeout)
        for h in (caller, callee):
            self.assert_low_latency(h, before=before[h])


class LowLatencyCalls(BothEndsLowLatency, calls.Calls):
    """calls.Calls with the option on at both ends (test_factory_settings,
    test_16bit_16000hz, ...)."""


class LowLatencyPeerFaults(BothEndsLowLatency, faults.PeerFaults):
    """faults.PeerFaults with the option on at both ends: a peer killed mid-call, the
    link cut (the 20 s limit holds as before)."""


class LowLatencySlowLink(BothEndsLowLatency, faults.SlowLink):
    """faults.SlowLink with the option on at both ends: what cannot go out still waits
    in the send ring, and the delay comes back once the link is fast again."""


# Who has the option and who calls whom: the side without it stays classic, and the
# two understand each other either way.
ONE_END_CALLS = (("A", "B"), ("B", "A"))  # (caller, callee); A has the option


class LowLatency(LowLatencyChecks, E2ECase):

    def test_one_end_only_either_calling(self):
        a, b = self.hosts
        write_low_latency([a])
        self.start()
        sa, sb = self.speech("A"), self.speech("B")
        for caller_name, callee_name in ONE_END_CALLS:
            caller, callee = self.rig.host(caller_name), self.rig.host(callee_name)
            with self.subTest(caller=caller_name):
                before = {h: h.status_text() for h in (a, b)}
                self.call(caller, callee)
                self.assert_low_latency(a, on=True, before=before[a])
                self.assert_low_latency(b, on=False, before=before[b])
                got = self.talk({a: sa, b: sb})
                self.assert_hears(got[b], sa, others=[sb], who=f"B ({caller_name} called)")
                self.assert_hears(got[a], sb, others=[sa], who=f"A ({caller_name} called)")
                callee.click_disconnect()
                self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    # -- sound clocks that differ
    DRIFT_SPEED = 1.01
    DRIFT_CALL_S = 50.0
    SETTLE_S = 10
    # Without drift correction a 1 % difference moves the delay by 10 ms every second
    # (400 ms over the 40 s looked at) on the side whose speaker runs slow, and on the
    # other empties the speaker's queue every second or two, each time a late block.
    # The margin's own slow shrinking after an early late block and the figure's
    # noise stay well inside the band. A late block for other reasons (a loaded
    # machine) raises the margin at once, rightly; the band starts afresh
    # AFTER_LATE_S later, once the lead has followed it.
    DRIFT_BAND_MS = 40
    AFTER_LATE_S = 5
    MOST_LATE_BLOCKS = 3
    GAP_LEVEL = 0.05  # the tones are sent at 0.3
    GAP_MIN_S = 0.003
    EIGHTH_GAP_S = 0.1  # a block's worth of silence, less its fades

    def calm_stretches(self, figures):
        """[first, end) of the seconds of `figures` in which the delay should hold still:
        from SETTLE_S to the first late block after it, and from AFTER_LATE_S after each
        late block to the next (those of at least 5 s)."""
        late = [k for _, k in figures]
        bumps = [i for i in range(1, len(late)) if late[i] > late[i - 1]]
        starts = [self.SETTLE_S] + [i + self.AFTER_LATE_S for i in bumps if i + self.AFTER_LATE_S > self.SETTLE_S]
        out = []
        for first in starts:
            end = min([i for i in bumps if i > first] + [len(figures)])
            if end - first >= 5:
                out.append((first, end))
        return out

    def test_drift_one_percent_fast(self):
        """A's sound clock runs 1 % fast: a steady tone each way for 50 s; after the
        first 10 s neither side plays a silence of a block's length or has more than a
        few late blocks, and each side's playout delay stays within DRIFT_BAND_MS of
        where it was at 10 s (see calm_stretches)."""
        a, b = self.hosts
        a.stop_pulse()
        try:
            a.start_pulse(clock_speed=self.DRIFT_SPEED)
        except RuntimeError as e:
            if "libfaketime is not installed" in str(e):
                self.skipTest("libfaketime is not installed: a sound clock cannot be sped up")
            raise
        write_low_latency(self.hosts)
        self.start()
        finders = {h: fyxaudio.SilenceFinder(RATE, self.GAP_LEVEL, self.GAP_MIN_S) for h in (a, b)}
        recs = {h: h.record(on_samples=finders[h].feed) for h in (a, b)}
        feeds = [a.feed_tone(440), b.feed_tone(620)]
        try:
            self.call(a, b)
            t_call = time.monotonic()
            time.sleep(self.DRIFT_CALL_S)
            figures = {h: self.playout(h) for h in (a, b)}
            t_end = time.monotonic()
        finally:
            for r in recs.values():
                r.stop()
            for f in feeds:
                f.stop()
        for h in (a, b):
            delays = [d for d, _ in figures[h]]
            late = [k for _, k in figures[h]]
            log(f"{h.name}: PlayoutDelay ms each second {delays}; LateBlocks {late}")
            self.assertGreater(len(delays), self.DRIFT_CALL_S - 5, f"{h.name}: too few playout lines")
            gaps = [(round(recs[h].start_time() + t - t_call, 3), round(n, 4))
                    for t, n in finders[h].finish()
                    if t_call + self.SETTLE_S <= recs[h].start_time() + t <= t_end - 0.5]
            log(f"{h.name}: gaps of {1000 * self.GAP_MIN_S:.0f} ms or more after {self.SETTLE_S} s "
                f"(s into the call, length s): {gaps}")
            eighths = [g for g in gaps if g[1] >= self.EIGHTH_GAP_S]
            self.assertEqual(eighths, [], f"{h.name} played silences of a block's length")
            more = late[-1] - late[self.SETTLE_S]
            self.assertLessEqual(more, self.MOST_LATE_BLOCKS,
                                 f"{h.name} had {more} late blocks after {self.SETTLE_S} s")
            stretches = self.calm_stretches(figures[h])
            self.assertTrue(stretches, f"{h.name}: no calm stretch to look at")
            for first, end in stretches:
                ref, part = delays[first], delays[first:end]
                worst = max(abs(d - ref) for d in part)
                log(f"{h.name}: from {first} s to {end} s the delay was {ref} ms, then "
                    f"{min(part)}..{max(part)} ms, at most {worst} ms from it")
                self.assertLessEqual(worst, self.DRIFT_BAND_MS,
                                     f"{h.name}'s playout delay moved from {ref} ms at {first} s to "
                                     f"{min(part)}..{max(part)} ms by {end} s")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    # -- one block late
    HOLD_MS = 70.0
    TONE_HZ = 400.0
    # A 400 Hz tone at 0.3 moves by at most 0.047 from one sample to the next at the
    # recording's 16 kHz; a hole cut into it without fades jumps by up to its peak.
    CLICK_FACTOR = 2.0

    def test_late_block_is_concealed(self):
        """A steady tone from A; A's link holds one block back ~70 ms, longer than B's
        margin: B's speaker goes quiet for a moment much shorter than a block (not the
        ⅛ s of classic playback), fades rather than clicks, and B counts a late block."""
        a, b = self.hosts
        write_low_latency(self.hosts)
        self.start()
        tone_path = self.rig.work / "tone.wav"
        fyxaudio.write_wav(str(tone_path), RATE, fyxaudio.tone(RATE, 40, self.TONE_HZ, 0.3))
        self.call(a, b)
        rec = b.record()
        feed = a.play(tone_path)
        try:
            time.sleep(6.0)  # the first seconds' late blocks, if any, are over
            before = self.playout(b)
            delay_ms, late_before = before[-1]
            # Hold the block for longer than the margin B keeps: a longer hold when the
            # margin has grown (a loaded machine).
            hold_ms = max(self.HOLD_MS, delay_ms + 30.0)
            t_hold = time.monotonic()
            waited, held = a.hold_outgoing(hold_ms, b)
            t_held = t_hold + waited
            log(f"B's playout delay {delay_ms} ms, {late_before} late blocks; A's link held "
                f"{1000 * held:.0f} ms from {waited:.3f} s after asked")
            ok = wait_until(lambda: self.playout(b)[-1][1] > late_before, 6.0, 0.5)
            after = self.playout(b)
            time.sleep(1.0)
        finally:
            samples = rec.stop()
            feed.stop()
        fyxaudio.write_wav(str(self.artifacts / "received-B.wav"), RATE, samples)
        self.assertTrue(ok, f"B counted no late block: {before[-3:]} before, {after[-3:]} after")
        log(f"B after the hold: {after[-3:]} (delay ms, late blocks)")
        # The gap comes out of B's speaker after the held packet and B's playout delay.
        start = t_held - rec.start_time()
        gaps = [(t, n) for t, n in fyxaudio.silent_stretches(RATE, samples, 0.05, 0.002)
                if start <= t <= start + 1.5]
        log(f"B's gaps after the hold (s into the recording, length s): "
            f"{[(round(t, 3), round(n, 4)) for t, n in gaps]}; the hold began at {start:.3f} s")
        self.assertTrue(gaps, "B's speaker shows no gap after the hold")
        at, length = max(gaps, key=lambda g: g[1])
        self.assertLess(length, 0.1, f"B's speaker was silent for {1000 * length:.0f} ms, "
                                     "about a block")
        own = fyxaudio.largest_step(samples, int((at - 1.2) * RATE), int((at - 0.2) * RATE))
        near = fyxaudio.largest_step(samples, int((at - 0.02) * RATE), int((at + length + 0.02) * RATE))
        log(f"B's gap of {1000 * length:.1f} ms at {at:.3f} s; largest step around it {near:.4f}, "
            f"the tone's own {own:.4f}")
        self.assertGreater(own, 0.02, "no tone before the gap")
        self.assertLess(near, self.CLICK_FACTOR * own, "the gap clicks")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    # -- an outage of the link
    OUTAGE_S = 5.0
    # What a sender kept through the outage comes at once; the part of it more than a
    # block beyond the margin is cut, the rest is played a little faster (by up to 1 %)
    # until the lead is back at the margin: some 10 to 15 s. A delay stuck a block high
    # is a fault; a late block on a loaded machine may leave the margin raised by up to
    # half a block for a while, which the limit allows.
    BACK_WITHIN_MS = 60
    BACK_WITHIN_S = 40.0

    def test_delay_comes_back_after_an_outage(self):
        """The link cut for 5 s mid-call: the call rides it out, and on both sides the
        playout delay, a block higher once the held-up blocks have come, is back within
        BACK_WITHIN_MS of where it was before, within BACK_WITHIN_S of the mend."""
        a, b = self.hosts
        write_low_latency(self.hosts)
        self.start()
        self.call(a, b)
        time.sleep(8.0)
        before = {h: self.playout(h)[-1][0] for h in (a, b)}
        a.cut_link()
        time.sleep(self.OUTAGE_S)
        a.mend_link()
        t_mend = time.monotonic()
        seen = {h: [] for h in (a, b)}

        def back(h):
            figures = self.playout(h)
            seen[h].append((round(time.monotonic() - t_mend, 1), figures[-1][0]))
            return figures[-1][0] <= before[h] + self.BACK_WITHIN_MS

        # First the held-up blocks come (1 to 3 s after the mend, when TCP next sends).
        time.sleep(4.0)
        for h in (a, b):
            ok = wait_until(lambda: back(h), self.BACK_WITHIN_S - (time.monotonic() - t_mend), 1.0)
            log(f"{h.name}: playout delay {before[h]} ms before the outage; after the mend "
                f"(s, ms): {seen[h]}")
            self.assertTrue(ok, f"{h.name}'s playout delay stayed at {seen[h][-1][1]} ms, "
                                f"{before[h]} ms before the outage")
        self.assertTrue(a.in_call() and b.in_call(), "the call did not ride out the outage")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
