"""The rig's own tests, with a stand-in voice link (standin.Pipe) in place of fyx: the
hosts reach each other and nothing else, speech carried between them is recognised,
noise, silence and the wrong utterance are not, and the latency probe measures a known
delay."""

import statistics
import subprocess
import tempfile
import unittest

from e2ecase import E2ECase, MATCH, NO_MATCH, Speech, log
import fyxaudio
import fyxprobe
import fyxrig
import standin


def reaches(src, dst, port):
    """True when a TCP connection from src's namespace to dst.addr:port succeeds."""
    r = src.run(["python3", "-c", f"import socket;socket.create_connection(('{dst.addr}',{port}),2)"],
                check=False)
    return r.returncode == 0


class Listener:
    """A TCP listener inside a host's namespace that accepts until stopped."""

    def __init__(self, host, port):
        self.proc = host.popen(["python3", "-c",
                                "import socket,sys\n"
                                "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                f"s.bind(('0.0.0.0',{port}));s.listen(8);print('up',flush=True)\n"
                                "while True: s.accept()[0].close()\n"],
                               stdout=subprocess.PIPE, text=True)
        self.proc.stdout.readline()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class RigNetwork(E2ECase):
    needs_fyx = False

    def test_hosts_reach_each_other_and_rigs_stay_apart(self):
        a, b = self.hosts
        # A second rig at the same time uses the same addresses in namespaces of its own.
        with fyxrig.Rig(("A", "B")) as other:
            oa, ob = other.hosts
            self.assertNotEqual(a.ns, oa.ns)
            listener = Listener(b, 7100)
            try:
                self.assertTrue(reaches(a, b, 7100), "A cannot reach B")
                self.assertFalse(reaches(oa, ob, 7100), "the other rig's B answered for this rig's B")
            finally:
                listener.stop()
        namespaces = fyxrig.run(["ip", "netns", "list"]).stdout
        self.assertNotIn(oa.ns, namespaces, "the namespaces of a finished rig stay behind")


class RigThreeHosts(E2ECase):
    needs_fyx = False
    host_names = ("A", "B", "C")

    def test_every_host_reaches_every_other(self):
        listeners = {h: Listener(h, 7200) for h in self.hosts}
        try:
            for src in self.hosts:
                for dst in self.hosts:
                    if src is not dst:
                        self.assertTrue(reaches(src, dst, 7200), f"{src.name} cannot reach {dst.name}")
        finally:
            for l in listeners.values():
                l.stop()


class RigSound(E2ECase):
    needs_fyx = False

    def test_speech_both_ways_is_recognised_and_told_apart(self):
        a, b = self.hosts
        sa, sb = self.speech("A"), self.speech("B")
        pipes = [standin.Pipe(a, b, 7301), standin.Pipe(b, a, 7302)]
        try:
            got = self.talk({a: sa, b: sb})
        finally:
            for p in pipes:
                p.stop()
        self.assert_hears(got[b], sa, others=[sb], who="B")
        self.assert_hears(got[a], sb, others=[sa], who="A")

    def test_noise_silence_and_other_speech_do_not_match(self):
        a, b = self.hosts
        sa, sb = self.speech("A"), self.speech("B")
        rate = fyxrig.RECORD_RATE
        # Noise of a scrambled link (what a wrong key gives), carried by the rig itself.
        pipe = standin.Pipe(a, b, 7401, scramble=True)
        try:
            got = self.talk({a: sa})[b]
        finally:
            pipe.stop()
        self.assertGreater(fyxaudio.rms(got), 0.05, "the scrambled link carried no noise")
        cases = {
            "scrambled link": got,
            "silence": fyxaudio.silence(rate, 8),
            "steady noise": fyxaudio.noise(rate, 8, 0.3),
            "tone": fyxaudio.tone(rate, 8, 440),
            "another utterance": fyxaudio.concat(fyxaudio.silence(sb.rate, 1), sb.samples),
            "the speech backwards": fyxaudio.concat(fyxaudio.silence(sa.rate, 1), sa.samples[::-1]),
        }
        for name, received in cases.items():
            r = sb.rate if name in ("another utterance", "the speech backwards") else rate
            c, _, _ = fyxaudio.compare(sa.rate, sa.samples, r, received)
            log(f"{name}: ncc {c:.3f}")
            self.assertLess(c, NO_MATCH, f"{name} matched the speech (ncc {c:.3f})")

    def test_probe_measures_a_known_delay(self):
        a, b = self.hosts
        results = {}
        for i, delay in enumerate((0.0, 0.5)):
            pipe = standin.Pipe(a, b, 7500 + i, delay=delay)
            try:
                lat, sent, got = fyxprobe.mouth_to_ear(a, b, self.rig.work, clicks=8, max_latency=1.5)
            finally:
                pipe.stop()
            log(f"delay {delay}: sent {sent}, received {got}, latencies {[round(x, 3) for x in lat]}")
            self.assertEqual(sent, 8)
            self.assertGreaterEqual(len(lat), 7, "clicks were lost on a plain pipe")
            self.assertLess(max(lat) - min(lat), 0.03, "a steady pipe gave unsteady latencies")
            results[delay] = statistics.median(lat)
        # Within one pipe every click has the same latency (above); between two pipes
        # the added delay differs, and the stand-in's own buffering only a little (it
        # drops what it recorded before it was connected).
        self.assertAlmostEqual(results[0.5] - results[0.0], 0.5, delta=0.2)
        self.assertLess(results[0.0], 0.35)


class Comparison(unittest.TestCase):
    def test_one_late_block(self):
        """A late block plays as a block of silence and puts the rest one block later; a
        block thrown away (a full receive ring) puts the rest one block earlier: the
        speech still matches, with the step found where it was made; a clean recording
        shows no step; another utterance with such a step still does not match."""
        with tempfile.TemporaryDirectory() as work:
            sa, sb = Speech(work, "A"), Speech(work, "B")
        block = round(fyxaudio.BLOCK_SECONDS * sa.rate)

        def heard(speech, at, late):
            lead = fyxaudio.silence(speech.rate, 0.5)
            cut = int(at * speech.rate)
            if late:
                middle = fyxaudio.concat(speech.samples[:cut], fyxaudio.silence(speech.rate, 0.125),
                                         speech.samples[cut:])
            else:
                middle = fyxaudio.concat(speech.samples[:cut], speech.samples[cut + block:])
            return fyxaudio.concat(lead, middle, lead)

        clean = fyxaudio.match(sa.rate, sa.samples, sa.rate,
                               fyxaudio.concat(fyxaudio.silence(sa.rate, 0.5), sa.samples))
        self.assertGreaterEqual(clean["ncc"], 0.95)
        self.assertEqual(clean["step"], 0.0)
        for late in (True, False):
            for at in (0.6, 1.5, sa.seconds - 0.8):
                with self.subTest(late=late, at=at):
                    m = fyxaudio.match(sa.rate, sa.samples, sa.rate, heard(sa, at, late))
                    log(f"block {'late' if late else 'thrown away'} at {at:.2f} s: ncc "
                        f"{m['ncc']:.3f}, step {m['step']:.2f} s at {m['step_at']:.2f} s")
                    self.assertGreaterEqual(m["ncc"], MATCH)
                    self.assertAlmostEqual(m["step"], (1 if late else -1) * block / sa.rate,
                                           delta=0.025)
                    other = fyxaudio.compare(sa.rate, sa.samples, sb.rate, heard(sb, at, late))[0]
                    self.assertLess(other, NO_MATCH, f"another utterance matched (ncc {other:.3f})")


class Settings(unittest.TestCase):
    def test_file_image(self):
        data = fyxrig.settings_bytes(dict(bufferCount=3, cipherRounds=37), "秘密の鍵")
        self.assertEqual(len(data), 52 + 8)  # four double-byte characters
        self.assertEqual(data[0:4], (3).to_bytes(4, "little"))
        self.assertEqual(data[48:52], (37).to_bytes(4, "little"))
        self.assertEqual(data[52:], "秘密の鍵".encode("cp932"))
        self.assertEqual(fyxrig.call_memory_bytes("192.168.1.20")[:4], bytes([20, 1, 168, 192]))
