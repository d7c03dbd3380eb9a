"""Calls with the rig's acoustic echo at B (fyxecho: what B's speaker plays comes back
into B's microphone through a room of 150 ms, 40 ms later and 6 dB down) and the
built-in echo canceller on at B (fyx_ext.ini [echo] mode=builtin): A says a few
sentences, and what comes back of them to A's speaker is at least 30 dB below their
echo in B's microphone once the canceller has had 2 s; then B talks alone and A hears
B, hardly less loud than B's microphone had it. With classic playback and with
low-latency playback at both ends; and with the canceller off, the echo comes back."""

import os
import time

from e2ecase import E2ECase, log, wait_until  # noqa: F401
import fyxaudio
import fyxecho
import fyxrig

ERLE_GOAL_DB = 30.0
NEAR_LOSS_DB = 6.0


class EchoCalls(E2ECase):

    def far_speech(self):
        """A's part: two sentences back to back, about 7 s."""
        first, second = self.speech("A"), self.speech("A2")
        far = fyxecho_speech(self.rig.work / "say-far.wav", "far", first, second)
        return far

    def call_over_echo(self, low_latency, echo_mode="builtin"):
        a, b = self.hosts
        path = b.echo_path()
        path.start()
        self.addCleanup(path.stop)
        for h in (a, b):
            sections = dict(echo=dict(mode=echo_mode if h is b else "off"))
            if low_latency:
                sections["playback"] = dict(lowLatency=True)
            h.write_ext_settings(**sections)
        # The library the environment names (FYX_ECHO_LIBRARY), else the program's own choice.
        if os.environ.get("FYX_ECHO_LIBRARY"):
            b.extra_env = dict(b.extra_env, FYX_ECHO_LIBRARY=os.environ["FYX_ECHO_LIBRARY"])
        self.start()
        self.call(a, b)
        far, near = self.far_speech(), self.speech("B")
        time.sleep(1.0)
        take, far_at, _, alone_at = fyxecho.talk_over_echo(a, b, far, near)
        take.save(self.artifacts)
        figures = fyxecho.EchoFigures(take, far, near, far_at, None, alone_at, goal=ERLE_GOAL_DB)
        for line in figures.lines():
            log(line)
        self.assert_alive(a, b)
        self.assertTrue(path.alive(), "the rig's echo path ended")
        self.assertGreaterEqual(figures.echo_match, 0.6, "A's speech is not in B's microphone: no echo path")
        return figures

    def assert_cancels(self, figures):
        self.assertGreaterEqual(figures.erle, ERLE_GOAL_DB,
                                f"what comes back of A's speech is only {figures.erle:.1f} dB below its echo")
        self.assertGreaterEqual(figures.near_match, 0.6, "A does not hear B")
        self.assertLessEqual(figures.near_alone_db, NEAR_LOSS_DB, "B comes through too weak")

    def test_classic_playback(self):
        self.assert_cancels(self.call_over_echo(low_latency=False))

    def test_low_latency_playback(self):
        self.assert_cancels(self.call_over_echo(low_latency=True))

    def test_without_the_canceller_the_echo_comes_back(self):
        figures = self.call_over_echo(low_latency=False, echo_mode="off")
        self.assertLess(figures.erle, 6.0, "the echo is gone although nothing cancels it")


class fyxecho_speech:
    """Several Speech objects played one after the other, as one Speech-like file."""

    def __init__(self, path, name, *parts):
        rate = parts[0].rate
        samples = fyxaudio.concat(*[p.samples for p in parts])
        fyxaudio.write_wav(str(path), rate, samples)
        self.name, self.path, self.rate, self.samples = name, path, rate, samples
        self.seconds = len(samples) / rate
