"""Mouth-to-ear latency probe: clicks played into one host's microphone, found again
in the other host's speaker.

Both ends are recorded at once (the source host's microphone fyx_mic, which is what the
program captures, and the far host's fyx_speaker.monitor, which is what it plays), each recording
placed on the monotonic clock by its Recorder. A click's latency is the time between its
onset in the first and in the second recording. The two recorders have the same delivery
delay, so it cancels.
"""

import random
import time

import fyxaudio
from fyxrig import RECORD_RATE


def click_times(count, seed=7, first=0.5, spacing=(0.7, 1.3)):
    """Irregularly spaced click times, so that no two latencies alias each other."""
    rnd = random.Random(seed)
    t, out = first, []
    for _ in range(count):
        out.append(t)
        t += rnd.uniform(*spacing)
    return out


def mouth_to_ear(src, dst, workdir, clicks=24, max_latency=3.0, threshold=0.25, keep=None):
    """Plays `clicks` clicks into src's microphone and returns (latencies in seconds,
    number of clicks sent, number received). With keep (a directory) both recordings
    are left there as WAV files."""
    times = click_times(clicks)
    path = f"{workdir}/clicks-{src.name}.wav"
    fyxaudio.write_wav(path, RECORD_RATE, fyxaudio.click_train(RECORD_RATE, times, total=times[-1] + 1.0))
    mouth = src.record("fyx_mic")
    ear = dst.record("fyx_speaker.monitor")
    time.sleep(0.3)
    player = src.play(path)
    player.wait(timeout=120)
    time.sleep(max_latency)
    ear_samples = ear.stop()
    mouth_samples = mouth.stop()
    if keep:
        fyxaudio.write_wav(f"{keep}/probe-mouth-{src.name}.wav", RECORD_RATE, mouth_samples)
        fyxaudio.write_wav(f"{keep}/probe-ear-{dst.name}.wav", RECORD_RATE, ear_samples)
    sent = [t + mouth.start_time() for t in fyxaudio.onsets(RECORD_RATE, mouth_samples, threshold)]
    got = [t + ear.start_time() for t in fyxaudio.onsets(RECORD_RATE, ear_samples, threshold)]
    return fyxaudio.match_onsets(sent, got, max_latency), len(sent), len(got)
