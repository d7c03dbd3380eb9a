"""Mute: Ctrl+M on the call window, pressed as a user would. While one side is muted it
sends silence in place of its microphone, the other side still talks to it, and the
call outlasts the far side's 20 s receive limit; the muted side's title bears the mark."""

import time

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

RATE = fyxrig.RECORD_RATE
A_HZ = 500  # A's microphone
B_HZ = 700  # B's microphone
MARK = " [ミュート]"
# A 125 ms stretch below this RMS is silence (the tones are sent at 0.3 peak, 0.21 RMS).
SILENT_RMS = 0.01
# Time for what was sent before a toggle to have been played: the rings (6 blocks at
# factory settings) and the sound servers' buffers, with room for a loaded machine.
SETTLE_S = 2.0
# Longer than the far side's receive limit (20 s): a side that sent nothing would have
# been cut off by then.
MUTED_S = 23.0


class Mute(E2ECase):

    def title(self, host):
        return self.rig.xdo("getwindowname", host.window).stdout.rstrip("\n")

    def press_ctrl_m(self, host):
        """Ctrl+M into the host's window, the pointer resting on its title strip."""
        px, py = host.point(50, 176)
        self.rig.xdo("mousemove", px, py, check=False)
        self.rig.xdo("windowfocus", "--sync", host.window, check=False)
        self.rig.xdo("key", "--clearmodifiers", "ctrl+m")

    def toggle(self, host, muted):
        """Presses Ctrl+M on `host` and waits for its title to say `muted`."""
        want = host.addr + (MARK if muted else "")
        self.press_ctrl_m(host)
        ok = wait_until(lambda: self.title(host) == want, 5)
        if not ok:
            self.save_screen("title")
        self.assertTrue(ok, f"{host.name}'s title is {self.title(host)!r}, not {want!r}")

    def listen(self, seconds):
        """Records both speakers for `seconds`; returns {host: samples}."""
        recs = {h: h.record() for h in self.hosts}
        time.sleep(seconds)
        return {h: r.stop() for h, r in recs.items()}

    def tone_share(self, samples, freq):
        """The share of 125 ms frames that hold a clear tone at `freq`."""
        frames = max(1, len(samples) // int(RATE * 0.125))
        return len(fyxaudio.tone_frames(RATE, samples, freq)) / frames

    def assert_hears(self, samples, freq, who, what):
        share = self.tone_share(samples, freq)
        log(f"{who} hears {what} in {100 * share:.0f} % of the frames")
        self.assertGreater(share, 0.9, f"{who} does not hear {what} ({100 * share:.0f} % of the frames)")

    def test_muted_side_sends_silence_and_the_call_holds(self):
        a, b = self.hosts
        self.start()
        feeds = [a.feed_tone(A_HZ), b.feed_tone(B_HZ)]
        try:
            self.call(a, b)
            time.sleep(SETTLE_S)
            before = self.listen(2.0)
            self.assert_hears(before[a], B_HZ, "A", "B's tone")
            self.assert_hears(before[b], A_HZ, "B", "A's tone")

            self.toggle(b, muted=True)
            self.assertEqual(self.title(a), a.addr)
            t_muted = time.monotonic()
            time.sleep(SETTLE_S)
            muted = self.listen(MUTED_S - SETTLE_S)
            self.assertGreater(time.monotonic() - t_muted, 20.5)
            self.assertTrue(a.in_call() and b.in_call(), "the call ended while B was muted")
            for h, samples in muted.items():
                fyxaudio.write_wav(str(self.artifacts / f"muted-{h.name}.wav"), RATE, samples)
            loud = [(round(t, 3), round(v, 4)) for t, v in fyxaudio.frame_levels(RATE, muted[a])
                    if v > SILENT_RMS]
            log(f"A while B is muted: {len(loud)} frames above {SILENT_RMS}: {loud[:10]}")
            self.assertEqual(loud, [], "A heard something while B was muted")
            self.assertGreater(len(muted[a]), RATE * (MUTED_S - SETTLE_S - 1), "A's recording is short")
            self.assert_hears(muted[b], A_HZ, "B while muted", "A's tone")

            self.toggle(b, muted=False)
            time.sleep(SETTLE_S)
            after = self.listen(2.0)
            self.assert_hears(after[a], B_HZ, "A after B's unmute", "B's tone")
            self.assert_hears(after[b], A_HZ, "B after its unmute", "A's tone")
        finally:
            for f in feeds:
                f.stop()
        self.save_screen("after")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
