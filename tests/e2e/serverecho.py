"""The sound server's echo canceller ([echo] mode=server in fyx_ext.ini) at both ends of
a call: A's PulseAudio loads one on request, as a desktop's default.pa lets it; B's is
configured without the filter modules. Only B's status box says, once, that it got none;
the call carries sound through A's canceller."""

import time

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

RATE = fyxrig.RECORD_RATE
NOTE = ">>>the sound server gave no echo canceller (echo mode: server)"
B_HZ = 700


class ServerEcho(E2ECase):

    def test_note_only_where_the_server_gives_no_echo_canceller(self):
        a, b = self.hosts
        b.stop_pulse()
        b.start_pulse(filters=False)
        for h in (a, b):
            h.write_ext_settings(echo=dict(mode="server"))
        self.start()
        feed = b.feed_tone(B_HZ)
        try:
            self.call(a, b)
            # A few status ticks: the note is said at the start of the call, not at each.
            texts = {}
            for h in (a, b):
                ok = wait_until(lambda: h.status_text().count("ReceivingBuffer") >= 3, 15, 0.5)
                self.assertTrue(ok, f"{h.name}'s status box shows no call")
                texts[h] = h.status_text()
                log(f"{h.name}'s status box:\n{texts[h]}")
            rec = a.record()
            time.sleep(2.0)
            heard = rec.stop()
        finally:
            feed.stop()
        self.assertNotIn(NOTE, texts[a])
        self.assertEqual(texts[b].count(NOTE), 1, "B does not say once that it has no echo canceller")
        # Right after the call's first lines.
        self.assertIn(f"TCP Connected.\nConnected with {a.addr}.\n" + NOTE, texts[b].replace("\r\n", "\n"))
        # A's streams are on the canceller the server loaded for them.
        sinks = fyxrig.run(["pactl", "list", "short", "sinks"], env=a.pulse_env()).stdout
        self.assertIn("echo-cancel", sinks)
        frames = len(fyxaudio.tone_frames(RATE, heard, B_HZ))
        log(f"A hears B's tone through its echo canceller in {frames} of {len(heard) // (RATE // 8)} frames")
        self.assertGreater(frames, 0.9 * len(heard) // (RATE // 8), "A does not hear B")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
