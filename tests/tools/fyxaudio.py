"""Sound files and their comparison for the two-host tests (standard library only).

Signals are lists of floats in -1..1 with a sample rate. Speech is compared by its
envelope: the log energy of 10 ms frames, so sent and received sound can have any
sample rates. A received recording matches a sent one when, at the best lag (or with
the rest of the utterance one block later, as after a late block), the normalised
cross-correlation of the two envelopes reaches a threshold that speech passed through
a voice link reaches and noise, silence or another utterance do not.
"""

import array
import math
import os
import random
import struct
import subprocess
import sys
import wave

FRAME_SECONDS = 0.010


def read_wav(path):
    """Returns (rate, samples) of a mono or multi-channel 8/16-bit PCM WAV file (first channel)."""
    with wave.open(path, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width == 2:
        data = array.array("h")
        data.frombytes(raw)
        if sys.byteorder != "little":
            data.byteswap()
        samples = [v / 32768.0 for v in data[::channels]]
    elif width == 1:
        samples = [(b - 128) / 128.0 for b in raw[::channels]]
    else:
        raise ValueError(f"{path}: {8 * width}-bit samples are not supported")
    return rate, samples


def write_wav(path, rate, samples):
    """Writes mono 16-bit PCM; samples are clipped to -1..1."""
    data = array.array("h", (max(-32768, min(32767, int(round(v * 32767)))) for v in samples))
    if sys.byteorder != "little":
        data.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def raw_s16_to_samples(raw):
    data = array.array("h")
    data.frombytes(raw[: len(raw) // 2 * 2])
    if sys.byteorder != "little":
        data.byteswap()
    return [v / 32768.0 for v in data]


def speak(path, text, voice="en", speed=150, pitch=50):
    """Speech made by espeak-ng into a WAV file; raises when espeak-ng is missing or fails."""
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return read_wav(path)


def tone(rate, seconds, freq, level=0.3):
    n = int(rate * seconds)
    return [level * math.sin(2 * math.pi * freq * i / rate) for i in range(n)]


def noise(rate, seconds, level=0.3, seed=1):
    rnd = random.Random(seed)
    return [rnd.uniform(-level, level) for _ in range(int(rate * seconds))]


def silence(rate, seconds):
    return [0.0] * int(rate * seconds)


def concat(*parts):
    out = []
    for p in parts:
        out.extend(p)
    return out


def mix(a, b):
    n = max(len(a), len(b))
    return [(a[i] if i < len(a) else 0.0) + (b[i] if i < len(b) else 0.0) for i in range(n)]


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(v * v for v in samples) / len(samples))


def envelope(rate, samples, frame=FRAME_SECONDS, floor_db=-60.0):
    """Log energy (dB, floored) of consecutive frames of `frame` seconds."""
    n = max(1, int(round(rate * frame)))
    out = []
    for i in range(0, len(samples) - n + 1, n):
        e = sum(v * v for v in samples[i:i + n]) / n
        out.append(max(floor_db, 10 * math.log10(e)) if e > 0 else floor_db)
    return out


def bandpass(rate, samples, low, high):
    """Second-order band-pass (constant peak gain) between low and high Hz."""
    f0 = math.sqrt(low * high)
    q = f0 / (high - low)
    w0 = 2 * math.pi * f0 / rate
    alpha = math.sin(w0) / (2 * q)
    b0, b2 = alpha, -alpha
    a0, a1, a2 = 1 + alpha, -2 * math.cos(w0), 1 - alpha
    b0, b2, a1, a2 = b0 / a0, b2 / a0, a1 / a0, a2 / a0
    out = []
    x1 = x2 = y1 = y2 = 0.0
    for x in samples:
        y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


# Bands inside what an 8000 Hz link carries.
BANDS = ((150, 500), (500, 1000), (1000, 2000), (2000, 3600))


def features(rate, samples):
    """Per-band log envelopes: one list of frames per band of BANDS."""
    return [envelope(rate, bandpass(rate, samples, lo, hi)) for lo, hi in BANDS]


def _ncc_multi(a_bands, b_bands, lag, n):
    """Normalised cross-correlation of several envelopes at once: each band is
    centred on its own mean, then all bands count as one vector."""
    num = va = vb = 0.0
    for a, b in zip(a_bands, b_bands):
        seg = b[lag:lag + n]
        ma, mb = sum(a) / n, sum(seg) / n
        for x, y in zip(a, seg):
            dx, dy = x - ma, y - mb
            num += dx * dy
            va += dx * dx
            vb += dy * dy
    if va <= 1e-9 or vb <= 1e-9:
        return 0.0  # a flat envelope (silence, steady noise) matches nothing
    return num / math.sqrt(va * vb)


def lag_curve(sent_bands, received_bands):
    """The normalised cross-correlation of the sent band envelopes against the received
    ones at every lag at which the sent utterance lies whole inside the received
    recording."""
    n = len(sent_bands[0])
    last = len(received_bands[0]) - n
    return [_ncc_multi(sent_bands, received_bands, lag, n) for lag in range(0, last + 1)]


def peaks(curve, count):
    """The lags of the `count` highest local maxima of curve, highest first."""
    tops = [i for i, c in enumerate(curve)
            if c > 0 and (i == 0 or c >= curve[i - 1]) and (i + 1 == len(curve) or c > curve[i + 1])]
    return sorted(tops, key=lambda i: -curve[i])[:count]


def speech_span(env, floor_db=-45.0, pad=10):
    """(first, end) frames of the envelope from the first to the last frame above
    floor_db (with `pad` frames around), so leading and trailing silence does not count."""
    idx = [i for i, v in enumerate(env) if v > floor_db]
    if not idx:
        return 0, len(env)
    return max(0, idx[0] - pad), min(len(env), idx[-1] + 1 + pad)


# A voice link that moves sound in blocks plays a block of silence when a block comes
# late (a loaded machine), and from then on plays every block one block later: the rest
# of the utterance arrives one block behind. The match allows one such step (only that:
# steps of other sizes or either way would let unrelated speech match better).
BLOCK_SECONDS = 0.125
STEP_SLACK_FRAMES = 2
STEP_MIN_PART_FRAMES = 25  # each side of the step holds at least a quarter second
STEP_MIN_GAIN = 0.05  # below this a step only fits the envelopes' small differences
STEP_CANDIDATES = 4  # the highest peaks of the single-lag match to look for a step near


def _prefix(values):
    out = [0.0]
    for v in values:
        out.append(out[-1] + v)
    return out


def best_stepped_match(sent_bands, received_bands, near_lags):
    """(ncc, lag_before, lag_after, split_frame): the best match of the sent envelopes
    against the received ones spliced at one point, the part after the split taken one
    block later than the part before (a block played late, as silence) or one block
    earlier (a block thrown away), where one of the two lags lies near one of near_lags
    (peaks of the single-lag match). The splice is scored as one vector, like
    lag_curve."""
    n = len(sent_bands[0])
    last = len(received_bands[0]) - n
    step = round(BLOCK_SECONDS / FRAME_SECONDS)
    near = range(-STEP_SLACK_FRAMES, STEP_SLACK_FRAMES + 1)
    pairs = set()
    for lag0 in near_lags:
        for d0 in near:
            for d in near:
                for shift in (step + d, -step - d):  # later, earlier
                    pairs.add((lag0 + d0, lag0 + d0 + shift))  # the part before near lag0
                    pairs.add((lag0 + d0 - shift, lag0 + d0))  # the part after near lag0
    pairs = [(la, lb) for la, lb in pairs if 0 <= la <= last and 0 <= lb <= last]
    best = (0.0, 0, 0, 0)
    # Per band: sums of the sent frames, of the received frames and their squares, and
    # of the products at each lag used, as prefix sums so that every split costs O(bands).
    sx = [sum(a) for a in sent_bands]
    vx = sum(sum(x * x for x in a) - s * s / n for a, s in zip(sent_bands, sx))
    if not pairs or vx <= 1e-9:
        return best
    r1 = [_prefix(b) for b in received_bands]
    r2 = [_prefix([y * y for y in b]) for b in received_bands]
    xy = {lag: [_prefix([x * y for x, y in zip(a, b[lag:lag + n])])
                for a, b in zip(sent_bands, received_bands)]
          for lag in {lag for pair in pairs for lag in pair}}
    for la, lb in pairs:
        pa, pb = xy[la], xy[lb]
        for split in range(STEP_MIN_PART_FRAMES, n - STEP_MIN_PART_FRAMES + 1):
            num = vy = 0.0
            for band in range(len(sent_bands)):
                c1, c2 = r1[band], r2[band]
                y = c1[la + split] - c1[la] + c1[lb + n] - c1[lb + split]
                yy = c2[la + split] - c2[la] + c2[lb + n] - c2[lb + split]
                num += pa[band][split] + pb[band][n] - pb[band][split] - sx[band] * y / n
                vy += yy - y * y / n
            if vy > 1e-9:
                c = num / math.sqrt(vx * vy)
                if c > best[0]:
                    best = (c, la, lb, split)
    return best


def match(sent_rate, sent, recv_rate, received):
    """How well the received recording holds the sent utterance: a dict of ncc, lag
    (seconds), rms of the recording, and, when the best match has the rest of the
    utterance one block later (step > 0, seconds) or earlier (step < 0), step and
    step_at (seconds into the utterance); else step 0."""
    first, end = speech_span(envelope(sent_rate, sent))
    s_bands = [b[first:end] for b in features(sent_rate, sent)]
    r_bands = features(recv_rate, received)
    result = dict(ncc=0.0, lag=0.0, rms=rms(received), step=0.0, step_at=0.0)
    tops = []
    if len(r_bands[0]) >= len(s_bands[0]):
        curve = lag_curve(s_bands, r_bands)
        tops = peaks(curve, STEP_CANDIDATES)
    if not tops:
        return result
    lag = tops[0]
    c = curve[lag]
    result.update(ncc=c, lag=(lag - first) * FRAME_SECONDS)
    # With a step, either part may be what the best single lag found, or neither: a
    # chance likeness elsewhere can outscore a match broken in two.
    cs, la, lb, split = best_stepped_match(s_bands, r_bands, tops)
    if cs >= c + STEP_MIN_GAIN:
        result.update(ncc=cs, lag=(la - first) * FRAME_SECONDS, step=(lb - la) * FRAME_SECONDS,
                      step_at=split * FRAME_SECONDS)
    return result


def compare(sent_rate, sent, recv_rate, received):
    """(ncc, lag_seconds, received_rms) of the sent utterance found in the received
    recording, allowing the rest of it to come one block late (see match)."""
    m = match(sent_rate, sent, recv_rate, received)
    return m["ncc"], m["lag"], m["rms"]


def goertzel_ratio(rate, samples, freq, neighbours=(0.8, 1.25)):
    """Power at `freq` over the mean power at freq*neighbours: large for a steady tone."""
    def power(f):
        k = 2 * math.cos(2 * math.pi * f / rate)
        s1 = s2 = 0.0
        for v in samples:
            s1, s2 = v + k * s1 - s2, s1
        return s1 * s1 + s2 * s2 - k * s1 * s2
    p = power(freq)
    q = sum(power(freq * m) for m in neighbours) / len(neighbours)
    return p / q if q > 0 else (float("inf") if p > 0 else 0.0)


def frame_levels(rate, samples, frame=0.125):
    """(start time s, rms) of consecutive frames of `frame` seconds."""
    n = int(rate * frame)
    return [(i / rate, rms(samples[i:i + n])) for i in range(0, len(samples) - n + 1, n)]


def tone_frames(rate, samples, freq, frame=0.125, ratio=50.0, min_rms=0.003):
    """Start times (s) of frames of `frame` seconds that hold a clear tone at `freq`."""
    n = int(rate * frame)
    hits = []
    for i in range(0, len(samples) - n + 1, n):
        seg = samples[i:i + n]
        if rms(seg) >= min_rms and goertzel_ratio(rate, seg, freq) >= ratio:
            hits.append(i / rate)
    return hits


class SilenceFinder:
    """Finds, in a recording fed to it piece by piece (so that a long one need not be
    kept), the stretches of at least `min_seconds` in which |x| stays below `level`:
    a steady tone has no such stretch (it stays below a fraction of its peak only near
    its zero crossings), a gap in it does. `found` holds (start s, length s) of each."""

    def __init__(self, rate, level, min_seconds):
        self.rate = rate
        self.level = level
        self.least = max(1, int(round(rate * min_seconds)))
        self.count = 0  # samples fed so far
        self.quiet_from = None  # first sample of the quiet stretch under way
        self.found = []

    def feed(self, samples):
        level, n, start = self.level, self.count, self.quiet_from
        for v in samples:
            if -level < v < level:
                if start is None:
                    start = n
            elif start is not None:
                if n - start >= self.least:
                    self.found.append((start / self.rate, (n - start) / self.rate))
                start = None
            n += 1
        self.count, self.quiet_from = n, start

    def finish(self):
        """Counts a quiet stretch that runs to the end of the recording; returns found."""
        if self.quiet_from is not None and self.count - self.quiet_from >= self.least:
            self.found.append((self.quiet_from / self.rate, (self.count - self.quiet_from) / self.rate))
        self.quiet_from = None
        return self.found


def silent_stretches(rate, samples, level, min_seconds):
    """(start s, length s) of every stretch of at least min_seconds below level (SilenceFinder)."""
    finder = SilenceFinder(rate, level, min_seconds)
    finder.feed(samples)
    return finder.finish()


def largest_step(samples, first=0, end=None):
    """The largest change from one sample to the next within samples[first:end]: a
    steady tone's own is about 2·pi·f/rate times its peak, a click jumps far above it."""
    end = len(samples) if end is None else min(end, len(samples))
    first = max(1, first)
    return max((abs(samples[i] - samples[i - 1]) for i in range(first, end)), default=0.0)


def click_train(rate, times, freq=1000.0, length=0.006, level=0.8, total=None):
    """Short tone bursts with sharp onsets at the given times (s)."""
    end = total if total is not None else (max(times) + 1.0)
    out = [0.0] * int(rate * end)
    n = int(rate * length)
    for t in times:
        s = int(rate * t)
        for i in range(n):
            if s + i < len(out):
                out[s + i] = level * math.sin(2 * math.pi * freq * i / rate)
    return out


def onsets(rate, samples, threshold, dead_time=0.25):
    """Times (s) at which |x| first rises above threshold, at least dead_time apart."""
    out = []
    last = -1e9
    dead = int(rate * dead_time)
    for i, v in enumerate(samples):
        if abs(v) >= threshold and i - last >= dead:
            out.append(i / rate)
            last = i
    return out


def match_onsets(sent, received, max_latency, tolerance=0.06):
    """Latencies of sent onsets matched to received ones: the common offset is the one
    most received onsets agree on; each sent onset then takes the received onset nearest
    to sent + offset, within tolerance. Returns the list of latencies (s)."""
    if not sent or not received:
        return []
    candidates = [r - s for s in sent for r in received if 0 <= r - s <= max_latency]
    if not candidates:
        return []
    def support(off):
        return sum(1 for s in sent if any(abs(r - s - off) <= tolerance for r in received))
    offset = max(candidates, key=support)
    lat = []
    for s in sent:
        near = [r - s for r in received if abs(r - s - offset) <= tolerance]
        if near:
            lat.append(min(near, key=lambda d: abs(d - offset)))
    return lat


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100.0
    lo, hi = math.floor(k), math.ceil(k)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def main(argv):
    """Command line: fyxaudio.py compare SENT.wav RECEIVED.wav -> prints ncc, lag, rms."""
    if len(argv) == 4 and argv[1] == "compare":
        sr, s = read_wav(argv[2])
        rr, r = read_wav(argv[3])
        c, lag, level = compare(sr, s, rr, r)
        print(f"ncc {c:.3f} lag {lag:.3f} s rms {level:.4f}")
        return 0
    print("usage: fyxaudio.py compare SENT.wav RECEIVED.wav", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
