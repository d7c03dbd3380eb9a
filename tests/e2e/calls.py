"""Calls between two real fyx, each in its own network namespace with its own sound
server, started and ended through their windows as a user would."""

import time

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

JAPANESE_KEY = "秘密の鍵は山の上 ﾀﾇｷ key"

# Settings both sides share, per case: (settings fields, user key or None for the factory one).
CASES = {
    "factory_settings": ({}, None),
    "japanese_user_key_37_rounds": (dict(useDefaultKey=0, cipherRounds=37), JAPANESE_KEY),
    "encryption_off": (dict(encryption=0), None),
    "8bit_8000hz": (dict(sampleBits=8, sampleRate=8000), None),
    "16bit_16000hz": (dict(sampleBits=16, sampleRate=16000), None),
}

MARK_HZ = 1000.0
# A 125 ms stretch below this RMS counts as silence (the tone is sent at 0.21).
SILENT_RMS = 0.01


class Calls(E2ECase):

    def speech_both_ways(self, settings, key):
        a, b = self.hosts
        self.start(key=key or fyxrig.FACTORY_KEY, **settings)
        sa, sb = self.speech("A"), self.speech("B")
        self.call(a, b)
        time.sleep(0.5)
        got = self.talk({a: sa, b: sb})
        self.save_screen("in-call")
        self.assert_hears(got[b], sa, others=[sb], who="B")
        self.assert_hears(got[a], sb, others=[sa], who="A")
        b.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    def test_factory_settings(self):
        self.speech_both_ways(*CASES["factory_settings"])

    def test_japanese_user_key_37_rounds(self):
        self.speech_both_ways(*CASES["japanese_user_key_37_rounds"])

    def test_encryption_off(self):
        self.speech_both_ways(*CASES["encryption_off"])

    def test_8bit_8000hz(self):
        self.speech_both_ways(*CASES["8bit_8000hz"])

    def test_16bit_16000hz(self):
        self.speech_both_ways(*CASES["16bit_16000hz"])

    def test_mismatched_keys_give_noise(self):
        """Each side keys its cipher with another user key: the call runs, each side plays
        loud noise instead of the other's speech, and neither side fails."""
        a, b = self.hosts
        a.write_settings(key="first shared secret", useDefaultKey=0, cipherRounds=8)
        b.write_settings(key="another secret", useDefaultKey=0, cipherRounds=8)
        for h in (a, b):
            h.start_fyx()
        self.assertTrue(wait_until(lambda: a.listening() and b.listening(), 10))
        sa, sb = self.speech("A"), self.speech("B")
        self.call(a, b)
        got = self.talk({a: sa, b: sb})
        for host, heard, speech in ((b, got[b], sa), (a, got[a], sb)):
            c, _, level = fyxaudio.compare(speech.rate, speech.samples, fyxrig.RECORD_RATE, heard)
            log(f"{host.name} with the wrong key: ncc {c:.3f}, rms {level:.4f}")
            self.assertLess(c, 0.45, f"{host.name} understood speech under a wrong key")
            self.assertGreater(level, 0.05, f"{host.name} played silence, not noise")
        self.assert_alive(a, b)
        a.click_disconnect()
        self.wait_listening([a, b], 5)

    def hang_up_and_call_again(self, hang_up_side):
        """A calls B; a loud tone runs through both microphones to the end of the first
        call; `hang_up_side` clicks DISCONNECT; both listen again; A calls again. For the
        first seconds of the second call both microphones are silent, so whatever either
        speaker plays then can only be left over from the first call: it must be silence.
        Then the second call carries new speech both ways."""
        a, b = self.hosts
        self.start()
        tone_path = self.rig.work / "tone.wav"
        fyxaudio.write_wav(str(tone_path), fyxrig.RECORD_RATE,
                           fyxaudio.tone(fyxrig.RECORD_RATE, 30, MARK_HZ, 0.3))
        self.call(a, b)
        feeds = [a.play(tone_path), b.play(tone_path)]
        recs = {h: h.record() for h in (a, b)}
        time.sleep(3.0)
        first = {h: r.stop() for h, r in recs.items()}
        for h in (a, b):
            self.assertTrue(fyxaudio.tone_frames(fyxrig.RECORD_RATE, first[h], MARK_HZ),
                            f"the first call carried no tone to {h.name}")
        self.host(hang_up_side).click_disconnect()
        took = self.wait_listening([a, b], 5)
        log(f"both listen again {took:.2f} s after DISCONNECT on {hang_up_side}")
        for f in feeds:
            f.stop()
        # The second call, recorded from before it starts.
        sa, sb = self.speech("A2"), self.speech("B2")
        recs = {h: h.record() for h in (a, b)}
        time.sleep(0.3)
        self.call(a, b)
        time.sleep(2.0)
        speech_from = time.monotonic()
        players = [a.play(sa.path), b.play(sb.path)]
        for p in players:
            p.wait(timeout=30)
        time.sleep(1.5 + 0.125 * 6)
        second = {h: r.stop() for h, r in recs.items()}
        for h, samples in second.items():
            fyxaudio.write_wav(str(self.artifacts / f"second-call-{h.name}.wav"), fyxrig.RECORD_RATE, samples)
        for h in (a, b):
            quiet_end = int((speech_from - recs[h].start_time()) * fyxrig.RECORD_RATE)
            frames = fyxaudio.frame_levels(fyxrig.RECORD_RATE, second[h][:quiet_end], 0.125)
            loud = [(round(t, 3), round(v, 4)) for t, v in frames if v > SILENT_RMS]
            log(f"{h.name}: loudest 125 ms of the second call before new speech: "
                f"rms {max((v for _, v in frames), default=0):.4f}")
            self.assertEqual(loud, [], f"the second call played sound of the first to {h.name} "
                                       f"(time s, rms): {loud}")
        self.assert_hears(second[b], sa, who="B")
        self.assert_hears(second[a], sb, who="A")
        a.click_disconnect()
        self.wait_listening([a, b], 5)

    def host(self, name):
        return self.rig.host(name)

    def test_disconnect_by_caller_then_call_again(self):
        self.hang_up_and_call_again("A")

    def test_disconnect_by_answerer_then_call_again(self):
        self.hang_up_and_call_again("B")


class ClockDrift(E2ECase):
    """A's sound server runs its clock 1 % fast, as if A's sound card ran that much faster
    than B's: B's speaker falls behind A's microphone, so B's receive ring fills and the
    automatic clearing throws a block away now and then; A's speaker runs ahead of B's
    microphone, so A's ring runs dry and A plays a block of silence every 12.5 s. Within
    the call the phase between the two sides' block cycles sweeps through every value
    several times; speech must still go both ways, with the delay held to the ring."""

    SPEED = 1.01

    def test_speech_both_ways_with_sound_clocks_one_percent_apart(self):
        a, b = self.hosts
        a.stop_pulse()
        try:
            a.start_pulse(clock_speed=self.SPEED)
        except RuntimeError as e:
            if "libfaketime is not installed" in str(e):
                self.skipTest("libfaketime is not installed: a sound clock cannot be sped up")
            raise
        self.start()
        sa, sb = self.speech("A"), self.speech("B")
        self.call(a, b)
        # B's ring gains a block every 12.5 s; at the factory threshold and delay the
        # clearing throws the first one away some 25 to 60 s into the call.
        t0 = time.monotonic()
        time.sleep(20.0)
        while "received some block lost!" not in b.status_text():
            self.assertLess(time.monotonic() - t0, 100.0, "B threw no block away in 100 s")
            time.sleep(5.0)
        log(f"B threw its first block away by {time.monotonic() - t0:.0f} s into the call")
        time.sleep(10.0)  # one more step of the drift either way before the speech
        got = self.talk({a: sa, b: sb})
        self.save_screen("in-call")
        heard_by_b = self.assert_hears(got[b], sa, who="B")
        heard_by_a = self.assert_hears(got[a], sb, who="A")
        text_a, text_b = a.status_text(), b.status_text()
        (self.artifacts / "status-A.txt").write_text(text_a)
        (self.artifacts / "status-B.txt").write_text(text_b)
        # The drift really took effect on A's side too: A ran out of blocks again and
        # again (the first turn of every call finds the ring empty as well).
        silences_a = text_a.count(">>>some voice block killed!")
        log(f"A ran dry at {silences_a} ticks, B threw blocks away at "
            f"{text_b.count('>>>received some block lost!')}")
        self.assertGreaterEqual(silences_a, 3, "A's speaker did not run ahead of B's microphone")
        # Speech is found 0.3 s into the recording plus the player's start plus the
        # delay; the delay is at most a full receive ring (5 blocks) above the usual.
        for who, m in (("B", heard_by_b), ("A", heard_by_a)):
            self.assertLess(m["lag"], 1.4, f"{who} hears the other side {m['lag']:.2f} s late")
        a.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
