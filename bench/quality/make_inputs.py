"""The benchmark's inputs, made here: two espeak-ng voices, a synthetic
source-filter vowel whose envelope is known exactly, source-filter speech
whose envelope track is known (each voice's own), plus steady sines and tone
bursts. All mono, 44100 Hz, 32-bit float WAV.

    make_inputs.py OUTDIR
"""

import os
import subprocess
import sys

import numpy as np
from scipy.io import wavfile
from scipy.linalg import solve_toeplitz
from scipy.signal import lfilter, resample_poly

RATE = 44100
TEXT = ("Where were you a year ago? We were away in a lovely old house by the "
        "sea, and every morning we walked along the shore.")
# espeak-ng voice variants: a low male voice and a female one.
VOICES = {"male": "en-us+m3", "female": "en-us+f4"}

# The synthetic vowel: an all-pole filter with these resonances (Hz,
# bandwidth Hz) over a flat source, so that its envelope is |H(f)| exactly.
FORMANTS = [(700.0, 90.0), (1200.0, 110.0), (2600.0, 160.0), (3500.0, 200.0)]


def vowel_envelope(freqs, rate=RATE):
    """|H(f)| of the vowel's filter: the product of two-pole resonators, each
    normalised to unit gain at DC, times a gentle tilt of the source."""
    z = np.exp(-2j * np.pi * np.asarray(freqs) / rate)
    h = np.ones_like(z)
    for f, bw in FORMANTS:
        r = np.exp(-np.pi * bw / rate)
        theta = 2 * np.pi * f / rate
        a1, a2 = -2 * r * np.cos(theta), r * r
        h = h * (1 + a1 + a2) / (1 + a1 * z + a2 * z * z)
    tilt = 1.0 / np.sqrt(1.0 + (np.asarray(freqs) / 1500.0) ** 2)
    return np.abs(h) * tilt


def synthetic_vowel(f0=130.0, seconds=3.0, rate=RATE):
    """Harmonics of a fundamental with a slow 3 % vibrato, each at the
    envelope's value at its own frequency, so that over the vowel the
    harmonics sweep the envelope."""
    n = int(seconds * rate)
    t = np.arange(n) / rate
    f0t = f0 * (1.0 + 0.03 * np.sin(2 * np.pi * 5.0 * t))
    phase = 2 * np.pi * np.cumsum(f0t) / rate
    out = np.zeros(n)
    for h in range(1, int(0.45 * rate / f0) + 1):
        fh = h * f0t
        out += vowel_envelope(np.minimum(fh, 0.49 * rate)) * np.sin(h * phase) * (fh < 0.45 * rate)
    ramp = int(0.05 * rate)
    fade = np.ones(n)
    fade[:ramp] = np.linspace(0, 1, ramp)
    fade[-ramp:] = np.linspace(1, 0, ramp)
    out *= fade
    return 0.25 * out / np.sqrt(np.mean(out ** 2))


def espeak(voice, path):
    raw = path + ".raw.wav"
    subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", raw, TEXT], check=True)
    rate, x = wavfile.read(raw)
    os.remove(raw)
    x = x.astype(np.float64) / 32768.0
    if rate != RATE:
        g = np.gcd(rate, RATE)
        x = resample_poly(x, RATE // g, rate // g)
    x = np.concatenate([np.zeros(RATE // 4), x, np.zeros(RATE // 4)])
    return 0.25 * x / np.sqrt(np.mean(x[np.abs(x) > 1e-3] ** 2))


class SpeechTrack:
    """A voice's envelope track and F0, to speak again at another pitch:
    LPC of order 48 on 30 ms Hann frames every 10 ms, and aubio's yin F0 at
    each frame (0 where unvoiced, or more than a factor 1.6 off the
    median)."""
    HOP, FRAME, ORDER = 441, 1323, 48

    def __init__(self, path):
        rate, x = wavfile.read(path)
        x = x.astype(np.float64)
        frames = (len(x) - self.FRAME) // self.HOP + 1
        self.length = len(x)
        w = np.hanning(self.FRAME)
        self.filters, self.gains = [], []
        for i in range(frames):
            seg = x[i * self.HOP:i * self.HOP + self.FRAME] * w
            r = np.correlate(seg, seg, "full")[self.FRAME - 1:self.FRAME + self.ORDER]
            if r[0] < 1e-9:
                self.filters.append(np.concatenate([[1.0], np.zeros(self.ORDER)]))
                self.gains.append(0.0)
                continue
            r[0] *= 1.0001  # a little white noise keeps the filter stable
            a = solve_toeplitz(r[:self.ORDER], -r[1:self.ORDER + 1])
            self.filters.append(np.concatenate([[1.0], a]))
            self.gains.append(np.sqrt(max(r[0] + np.dot(a, r[1:self.ORDER + 1]), 1e-20)))
        out = subprocess.run(["aubiopitch", "-i", path, "-p", "yin", "-H", str(self.HOP), "-B", "2048",
                              "-s", "-60", "-l", "0.3"], check=True, capture_output=True, text=True).stdout
        track = np.array([[float(v) for v in line.split()] for line in out.split("\n") if len(line.split()) == 2])
        # The tracker stamps a hop with its start and analyses the 2048
        # samples that end there; a frame's F0 is read at its centre.
        centres = (np.arange(frames) * self.HOP + self.FRAME / 2) / rate
        idx = np.clip(np.searchsorted(track[:, 0], centres + 1024 / rate) - 1, 0, len(track) - 1)
        f0 = track[idx, 1]
        median = np.median(f0[f0 > 40])
        self.f0 = np.where((f0 > median / 1.6) & (f0 < median * 1.6), f0, 0.0)

    def speak(self, factor=1.0):
        """The track over a pulse train at factor times its F0 (white noise
        where unvoiced), each frame's filter over its own hop; the pulses'
        power per second does not depend on F0."""
        rng = np.random.default_rng(1)
        y = np.zeros(self.length)
        state = np.zeros(self.ORDER)
        phase = 0.0
        start = (self.FRAME - self.HOP) // 2
        for i, (a, g) in enumerate(zip(self.filters, self.gains)):
            f = self.f0[i] * factor
            if f > 0:
                exc = np.zeros(self.HOP)
                for t in range(self.HOP):
                    phase += f / RATE
                    if phase >= 1.0:
                        phase -= 1.0
                        exc[t] = 0.05 * np.sqrt(RATE / f)
            else:
                exc = 0.02 * rng.standard_normal(self.HOP)
            s = slice(start + i * self.HOP, start + (i + 1) * self.HOP)
            y[s], state = lfilter([g], a, exc, zi=state)
        return 0.08 * y / np.sqrt(np.mean(y[np.abs(y) > 1e-3] ** 2))


def write(path, x):
    wavfile.write(path, RATE, np.asarray(x, dtype=np.float32))


def main(outdir):
    """Writes the inputs; returns the speech tracks, keyed by the path of
    the source-filter speech each one made."""
    os.makedirs(outdir, exist_ok=True)
    for name, voice in VOICES.items():
        write(os.path.join(outdir, name + ".wav"), espeak(voice, os.path.join(outdir, name)))
    write(os.path.join(outdir, "vowel.wav"), synthetic_vowel())
    tracks = {}
    for name in VOICES:
        path = os.path.join(outdir, name + "-track.wav")
        tracks[path] = SpeechTrack(os.path.join(outdir, name + ".wav"))
        write(path, tracks[path].speak())
    # Steady sines at -9 dB RMS, four seconds each.
    t = np.arange(4 * RATE) / RATE
    for f in (110, 220, 440, 880):
        write(os.path.join(outdir, "sine%d.wav" % f), np.sqrt(2) * 10 ** (-9 / 20) * np.sin(2 * np.pi * f * t))
    # A sine after a pause: one second of silence, then three of sine.
    write(os.path.join(outdir, "sine220-pause.wav"),
          np.concatenate([np.zeros(RATE), np.sqrt(2) * 10 ** (-9 / 20) * np.sin(2 * np.pi * 220 * t[:3 * RATE])]))
    # Tone bursts: eight partials of 210 Hz under Gaussian envelopes (30 ms),
    # every 0.4 s.
    n = 6 * RATE
    x = np.zeros(n)
    idx = np.arange(n)
    for c in np.arange(0.5, 5.6, 0.4) * RATE:
        env = np.exp(-0.5 * ((idx - c) / (0.03 * RATE)) ** 2)
        s = sum(np.sin(2 * np.pi * h * 210.0 * idx / RATE + 0.7 * h) / h for h in range(1, 9))
        x += 0.25 * env * s
    write(os.path.join(outdir, "bursts.wav"), x)
    # The same with noise 140 dB below full scale.
    rng = np.random.default_rng(1)
    write(os.path.join(outdir, "bursts-noise.wav"), x + 1e-7 * rng.standard_normal(n))
    return tracks


if __name__ == "__main__":
    main(sys.argv[1])
