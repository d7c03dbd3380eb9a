"""Common ground of the end-to-end tests: a test case that builds a rig, speech material,
a call helper, and the runner CTest calls (exit 0 passed, 77 skipped, 1 failed).

    python3 tests/e2e/e2ecase.py calls.Calls.test_factory_settings

What a test leaves for a look afterwards (received recordings, screenshots, fyx's output)
goes to $FYX_E2E_ARTIFACTS/<test>, by default artifacts/<test> in the current directory.
"""

import os
import shutil
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
sys.path.insert(0, str(HERE))
import fyxaudio  # noqa: E402
import fyxrig  # noqa: E402
from fyxrig import log, wait_until  # noqa: E402,F401

SKIPPED = 77

# A match of sent speech in a received recording reaches this normalised correlation;
# another utterance, noise and silence stay far below it (see the rig's own tests).
MATCH = 0.60
NO_MATCH = 0.45

# What a sanitizer build of fyx writes when it finds a fault.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer")

PHRASES = {
    "A": ("The quick brown fox jumps over the lazy dog near the river bank", "en"),
    "B": ("Peter Piper picked a peck of pickled peppers for his sister", "en+f3"),
    "A2": ("Seven silver swans swam silently across the misty lake at dawn", "en+m3"),
    "B2": ("How much wood would a woodchuck chuck if it could chuck wood", "en+f2"),
}


class Speech:
    """One utterance made with espeak-ng: its file, rate and samples."""

    def __init__(self, directory, name):
        text, voice = PHRASES[name]
        self.name = name
        self.path = Path(directory) / f"say-{name}.wav"
        self.rate, self.samples = fyxaudio.speak(str(self.path), text, voice=voice)
        self.seconds = len(self.samples) / self.rate


class E2ECase(unittest.TestCase):
    """Builds a rig of `host_names` before each test and tears it down after."""

    host_names = ("A", "B")
    needs_fyx = True

    def setUp(self):
        self.artifacts = Path(os.environ.get("FYX_E2E_ARTIFACTS", "artifacts")).resolve() / self.id()
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        try:
            fyx = fyxrig.find_fyx() if self.needs_fyx else None
            self.rig = fyxrig.Rig(self.host_names, fyx=fyx).__enter__()
        except fyxrig.Skip as e:
            self.skipTest(str(e))
        self.addCleanup(self._cleanup)
        self.hosts = self.rig.hosts

    def _cleanup(self):
        """Closes every fyx still running through its window (Escape), as a user would,
        keeps its output, and fails the test when one did not end by itself or when a
        sanitizer reported anything."""
        problems = []
        try:
            running = [h for h in self.rig.hosts if h.alive() and h.window]
            for h in running:
                h.press_escape()
            for h in running:
                try:
                    h.proc.wait(timeout=10)
                except Exception:
                    problems.append(f"fyx on {h.name} did not end when its window was closed")
            for h in self.rig.hosts:
                if h.proc is None:
                    continue
                h.logf.flush()
                shutil.copy(h.log_path, self.artifacts / f"fyx-{h.name}.log")
                text = h.log_text()
                for mark in SANITIZER_MARKS:
                    if mark in text:
                        i = text.index(mark)
                        problems.append(f"fyx on {h.name}: {text[max(0, i - 200):i + 2500]}")
                        break
        finally:
            self.rig.teardown()
        if problems:
            self.fail("\n".join(problems))

    # -- helpers
    def speech(self, name):
        return Speech(self.rig.work, name)

    def start(self, key=fyxrig.FACTORY_KEY, hosts=None, **settings):
        """Writes the same settings on every host (or `hosts`) and starts fyx there."""
        for h in hosts or self.hosts:
            h.write_settings(key=key, **settings)
        for h in hosts or self.hosts:
            h.start_fyx(wait_window=False)
        for h in hosts or self.hosts:
            h.find_window()
        for h in hosts or self.hosts:
            self.assertTrue(wait_until(h.listening, 10), f"fyx on {h.name} does not listen")

    def call(self, caller, callee, timeout=5):
        """caller types callee's address and clicks CONNECT; both must be in the call."""
        caller.connect(callee.addr)
        ok = wait_until(lambda: caller.in_call() and callee.in_call(), timeout)
        if not ok:
            self.save_screen("no-call")
        self.assertTrue(ok, f"no call from {caller.name} to {callee.name} within {timeout} s")

    def wait_listening(self, hosts, timeout):
        """Waits until every host listens again; returns seconds taken."""
        t0 = time.monotonic()
        ok = wait_until(lambda: all(h.listening() for h in hosts), timeout)
        if not ok:
            self.save_screen("not-listening")
        self.assertTrue(ok, f"{[h.name for h in hosts if not h.listening()]} not listening "
                            f"again within {timeout} s")
        return time.monotonic() - t0

    def talk(self, pairs, tail=1.5):
        """Plays each host's speech into its microphone at once while recording every
        host's speaker; pairs is {host: Speech}. Returns {host: received samples}."""
        recs = {h: h.record() for h in self.hosts}
        time.sleep(0.3)
        players = [h.play(s.path) for h, s in pairs.items()]
        for p in players:
            p.wait(timeout=30)
        time.sleep(tail + 0.125 * max(h.settings["bufferCount"] for h in self.hosts))
        got = {h: r.stop() for h, r in recs.items()}
        for h, samples in got.items():
            fyxaudio.write_wav(str(self.artifacts / f"received-{h.name}.wav"), fyxrig.RECORD_RATE, samples)
        return got

    def assert_hears(self, received, speech, others=(), who=""):
        """The received recording holds `speech` and none of `others`; returns the match
        (fyxaudio.match)."""
        m = fyxaudio.match(speech.rate, speech.samples, fyxrig.RECORD_RATE, received)
        c = m["ncc"]
        late = ""
        if m["step"]:
            late = (f", one block {'late' if m['step'] > 0 else 'early'} from "
                    f"{m['step_at']:.2f} s into it")
        log(f"{who} hears {speech.name}: ncc {c:.3f} at {m['lag']:.2f} s{late}, rms {m['rms']:.4f}")
        self.assertGreaterEqual(c, MATCH, f"{who} does not hear {speech.name} (ncc {c:.3f})")
        for o in others:
            co, lo, _ = fyxaudio.compare(o.rate, o.samples, fyxrig.RECORD_RATE, received)
            log(f"{who} against {o.name}: ncc {co:.3f} at {lo:.2f} s")
            self.assertLess(co, NO_MATCH, f"{who} hears {o.name} as well (ncc {co:.3f})")
        return m

    def save_screen(self, name):
        try:
            self.rig.screenshot(self.artifacts / f"{name}.png")
        except Exception:
            pass

    def assert_alive(self, *hosts):
        for h in hosts:
            self.assertTrue(h.alive(), f"fyx on {h.name} ended ({h.proc.returncode}):\n{h.log_text()[-3000:]}")


def main(argv):
    if len(argv) != 2:
        print("usage: e2ecase.py MODULE.CLASS.TEST", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.errors or result.failures or result.testsRun == 0:
        return 1
    if result.skipped and len(result.skipped) == result.testsRun:
        for _, reason in result.skipped:
            print(f"SKIPPED: {reason}")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
