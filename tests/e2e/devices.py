"""Device choice ([devices] output= in fyx_ext.ini): B plays the call on a speaker it
chose, a second sink of its sound server (not the default). That speaker goes away in
the middle of the call, as a USB headset pulled out. The call goes on, A now heard on
B's default speaker, and B's status box says once that the chosen device is gone."""

import time

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

RATE = fyxrig.RECORD_RATE
A_HZ = 500  # A's microphone
HEADSET = "fyx_headset"
NOTE = ">>>the chosen output device is gone; using the default (fyx_speaker)"
# Time for what was queued for a device to have played out: the rings (6 blocks at
# factory settings) and the server's buffers, with room for a loaded machine.
SETTLE_S = 2.0
LISTEN_S = 2.0


class Devices(E2ECase):

    def tone_share(self, samples):
        """The share of 125 ms frames that hold a clear tone of A's microphone."""
        frames = max(1, len(samples) // int(RATE * 0.125))
        return len(fyxaudio.tone_frames(RATE, samples, A_HZ)) / frames

    def listen(self, host, sources):
        """Records `sources` of `host` for LISTEN_S; returns {source: share of A's tone}."""
        recs = {s: host.record(s) for s in sources}
        time.sleep(LISTEN_S)
        shares = {s: self.tone_share(r.stop()) for s, r in recs.items()}
        log(f"{host.name} hears A's tone: " + ", ".join(f"{s} {100 * v:.0f} %" for s, v in shares.items()))
        return shares

    def sink_of_fyx(self, host):
        """The name of the sink fyx's stream plays on, from pactl."""
        env = host.pulse_env()
        sinks = {}
        for line in fyxrig.run(["pactl", "list", "short", "sinks"], env=env).stdout.splitlines():
            f = line.split("\t")
            sinks[f[0]] = f[1]
        text = fyxrig.run(["pactl", "list", "sink-inputs"], env=env).stdout
        for block in text.split("\n\n"):
            if 'application.name = "FYX"' in block:
                for line in block.splitlines():
                    if line.strip().startswith("Sink: "):
                        return sinks.get(line.split(": ", 1)[1].strip(), "?")
        return None

    def test_chosen_output_device_disappears_mid_call(self):
        a, b = self.hosts
        module = fyxrig.run(["pactl", "load-module", "module-null-sink", f"sink_name={HEADSET}",
                             "sink_properties=device.description=Headset"], env=b.pulse_env()).stdout.strip()
        self.assertTrue(module.isdigit(), f"no second speaker at B: {module!r}")
        b.write_ext_settings(devices=dict(input="", output=HEADSET))
        self.start()
        feed = a.feed_tone(A_HZ)
        try:
            self.call(a, b)
            self.assertTrue(wait_until(lambda: b.status_text().count("ReceivingBuffer") >= 2, 15, 0.5),
                            "B's status box shows no call")
            time.sleep(SETTLE_S)
            self.assertEqual(self.sink_of_fyx(b), HEADSET)
            before = self.listen(b, [f"{HEADSET}.monitor", "fyx_speaker.monitor"])
            self.assertGreater(before[f"{HEADSET}.monitor"], 0.9, "B does not hear A on the chosen speaker")
            self.assertLess(before["fyx_speaker.monitor"], 0.1, "B plays on the default speaker too")

            # The headset is pulled out.
            fyxrig.run(["pactl", "unload-module", module], env=b.pulse_env())
            ok = wait_until(lambda: NOTE in b.status_text(), 10, 0.5)
            text = b.status_text()
            log(f"B's status box:\n{text}")
            self.assertTrue(ok, "B does not say that its speaker is gone")
            self.assertEqual(self.sink_of_fyx(b), "fyx_speaker")
            time.sleep(SETTLE_S)
            after = self.listen(b, ["fyx_speaker.monitor"])
            # On a loaded machine a block or two may come late in one spell of listening
            # (the status box then says blocks were lost): the sound must come back whole.
            for _ in range(2):
                if after["fyx_speaker.monitor"] > 0.9:
                    break
                after = self.listen(b, ["fyx_speaker.monitor"])
            self.assertGreater(after["fyx_speaker.monitor"], 0.9, "B does not hear A on the default speaker")
            self.assertTrue(a.in_call() and b.in_call(), "the call ended with the speaker")
            # Said once, and only where it happened.
            self.assertEqual(b.status_text().count(NOTE), 1)
            self.assertNotIn("device is gone", a.status_text())
        finally:
            feed.stop()
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
