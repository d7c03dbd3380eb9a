"""The demo call (scripts/demo): two hosts, speech both ways, recordings and a screenshot."""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fyxaudio  # noqa: E402
import fyxrig  # noqa: E402

SAYS = {
    "A": ("Hello from host A. This call goes through two network namespaces, "
          "enciphered all the way.", "en"),
    "B": ("Host B here. I can hear you clearly, and you should hear me at the same time.", "en+f3"),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fyx", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    try:
        rig = fyxrig.Rig(fyx=args.fyx)
    except fyxrig.Skip as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1
    with rig:
        a, b = rig.hosts
        said = {}
        for h in (a, b):
            text, voice = SAYS[h.name]
            path = out / f"said-by-{h.name}.wav"
            said[h.name] = (path, *fyxaudio.speak(str(path), text, voice=voice))
            h.write_settings()
            h.start_fyx(wait_window=False)
        for h in (a, b):
            h.find_window()
        if not fyxrig.wait_until(lambda: a.listening() and b.listening(), 15):
            print("demo: the two fyx do not listen; see", out, file=sys.stderr)
            return 1
        print(f"demo: host A ({a.addr}) calls host B ({b.addr}) ...", flush=True)
        recs = {h.name: h.record() for h in (a, b)}
        a.connect(b.addr)
        if not fyxrig.wait_until(lambda: a.in_call() and b.in_call(), 5):
            rig.screenshot(out / "windows.png")
            print("demo: the call did not come up; screenshot in", out / "windows.png", file=sys.stderr)
            return 1
        print("demo: in the call; both speak", flush=True)
        players = [h.play(said[h.name][0]) for h in (a, b)]
        time.sleep(2.0)
        rig.screenshot(out / "windows.png")
        for p in players:
            p.wait(timeout=60)
        time.sleep(2.0)
        got = {name: r.stop() for name, r in recs.items()}
        a.click_disconnect()
        fyxrig.wait_until(lambda: a.listening() and b.listening(), 5)
        for h, other in ((a, b), (b, a)):
            path = out / f"received-at-{h.name}.wav"
            fyxaudio.write_wav(str(path), fyxrig.RECORD_RATE, got[h.name])
            _, rate, samples = said[other.name]
            c, lag, _ = fyxaudio.compare(rate, samples, fyxrig.RECORD_RATE, got[h.name])
            print(f"demo: {h.name} heard {other.name} (match {c:.2f}, {lag:.2f} s into the recording): {path}")
        for h in (a, b):
            h.close_fyx()
    print(f"demo: what each side said: {out}/said-by-A.wav, {out}/said-by-B.wav")
    print(f"demo: both windows during the call: {out}/windows.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
