#!/usr/bin/python3
"""Measures host test output with numpy alone (not with Quenlith's code).

  measure.py peak FILE START SECONDS [CHANNEL]  frequency of the spectrum's peak
  measure.py onset FILE [CHANNEL]               first sample above a tenth of the peak
  measure.py glide FILE START SECONDS LOW HIGH  a tone gliding from LOW to HIGH Hz:
                                                how long the glide takes (s) and the
                                                90th percentile of its steps between
                                                20 ms windows (cents)
  measure.py factor SLIDER                      the pitch factor of a slider value
  measure.py applied RATE FACTOR                the factor the engines apply for it
                                                at RATE: Hs/Ha on the vocoder (above
                                                1), c/N splicing (below)
  measure.py centroid FILE START SECONDS LOW HIGH  power-weighted mean frequency
                                                   between LOW and HIGH Hz
  measure.py vowel FILE                         2 s at 44.1 kHz: harmonics of
                                                100 Hz through one resonance at 600 Hz
  measure.py change FILE TIME OLD NEW [CHANNEL]  where a tone moves from OLD to
                                                NEW Hz near TIME: ms from TIME to
                                                the start, middle and end of the move
"""
import sys
import numpy as np


def read_any(path, channel):
    """One channel of a WAV file (16/24/32-bit PCM or 32-bit float, plain
    or extensible format), as float64."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    chunks, at = {}, 12
    while at + 8 <= len(data):
        name, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        chunks.setdefault(name, data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    fmt, body = chunks[b"fmt "], chunks[b"data"]
    tag, channels, rate = int.from_bytes(fmt[0:2], "little"), int.from_bytes(fmt[2:4], "little"), int.from_bytes(fmt[4:8], "little")
    bits = int.from_bytes(fmt[14:16], "little")
    if tag == 0xFFFE:
        tag = int.from_bytes(fmt[24:26], "little")
    width = bits // 8
    body = body[: len(body) // (width * channels) * width * channels]
    if tag == 3 and bits == 32:
        x = np.frombuffer(body, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 16:
        x = np.frombuffer(body, dtype="<i2").astype(np.float64) / 32768.0
    elif tag == 1 and bits == 32:
        x = np.frombuffer(body, dtype="<i4").astype(np.float64) / 2147483648.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        x = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8).astype(np.float64) / 8388608.0
    else:
        sys.exit(f"{path}: format {tag} with {bits}-bit samples not read here")
    return x.reshape(-1, channels)[:, channel], rate


def peak(x, rate):
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), 8 * n))
    k = min(int(np.argmax(spectrum[1:])) + 1, len(spectrum) - 2)
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (8 * n)


def change(x, rate, time, old, new):
    """The move from one tone to another, from the amplitudes of the two
    (each brought down to 0 Hz and smoothed over 20 ms, which parts tones
    100 Hz apart): the last instants at which the new one's share is below
    10 % and 50 %, and the first, after that, at which it passes 90 %, in ms
    from `time`."""
    window = np.hanning(int(0.02 * rate))
    window /= window.sum()
    begin = max(0, int((time - 0.4) * rate))
    part = x[begin:int((time + 0.6) * rate)]
    t = np.arange(len(part)) / rate

    def amplitude(f):
        return np.abs(np.convolve(part * np.exp(-2j * np.pi * f * t), window, mode="valid"))

    a, b = amplitude(old), amplitude(new)
    share = b / np.maximum(a + b, 1e-30)
    at = (np.arange(len(share)) + len(window) // 2 + begin) / rate - time
    below = np.nonzero(share <= 0.5)[0]
    if len(below) == 0 or below[-1] + 1 >= len(share):
        sys.exit(f"no move from {old} to {new} Hz near {time} s")
    middle = below[-1] + 1
    start = np.nonzero(share[:middle] <= 0.1)[0]
    start = start[-1] + 1 if len(start) else 0
    end = middle + int(np.argmax(share[middle:] >= 0.9))
    return [1000 * at[i] for i in (start, middle, end)]


def main():
    command = sys.argv[1]
    if command == "factor":
        v = int(sys.argv[2])
        print((v + 100) / 200.0 + 0.5 if v < 0 else (v + 100) / 100.0)
    elif command == "applied":
        rate, factor = int(sys.argv[2]), np.float32(sys.argv[3])
        if factor > 1:
            # The vocoder's synthesis hop is a quarter of its transform; its
            # analysis hop that divided by the factor, in whole fours.
            hs = (512 if rate <= 11025 else 1024 if rate <= 22051 else 2048) // 4
            ha = int(np.float32(hs) / factor)
            print(f"{hs / (ha - ha % 4):.6f}")
        elif factor < 1:
            # Splicing cuts each 30 ms block (in whole fours) to c samples.
            n = 4 * (30 * rate // 4000)
            print(f"{int(float(factor) * n) / n:.6f}")
        else:
            print(1.0)
    elif command == "peak":
        channel = int(sys.argv[5]) if len(sys.argv) > 5 else 0
        x, rate = read_any(sys.argv[2], channel)
        start, length = int(float(sys.argv[3]) * rate), int(float(sys.argv[4]) * rate)
        if start + length > len(x):
            sys.exit(f"{sys.argv[2]}: {len(x)} frames, shorter than {start + length}")
        print(f"{peak(x[start:start + length], rate):.3f}")
    elif command == "centroid":
        x, rate = read_any(sys.argv[2], 0)
        start, length = int(float(sys.argv[3]) * rate), int(float(sys.argv[4]) * rate)
        low, high = float(sys.argv[5]), float(sys.argv[6])
        spectrum = np.abs(np.fft.rfft(x[start:start + length] * np.hanning(length))) ** 2
        f = np.fft.rfftfreq(length, 1.0 / rate)
        band = (f >= low) & (f <= high)
        print(f"{np.sum(f[band] * spectrum[band]) / np.sum(spectrum[band]):.1f}")
    elif command == "vowel":
        rate, n = 44100, 2 * 44100
        t = np.arange(n) / rate
        x = np.zeros(n)
        for h in range(1, 80):
            f = 100.0 * h
            x += np.sin(2 * np.pi * f * t + 0.3 * h * h) / (1 + ((f - 600.0) / 100.0) ** 2)
        pcm = (0.1 * x).astype("<f4").tobytes()
        fmt = (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + rate.to_bytes(4, "little") + \
            (4 * rate).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
        with open(sys.argv[2], "wb") as out:
            out.write(b"RIFF" + (36 + len(pcm)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
                      fmt + b"data" + len(pcm).to_bytes(4, "little") + pcm)
    elif command == "glide":
        x, rate = read_any(sys.argv[2], 0)
        start, length = int(float(sys.argv[3]) * rate), int(float(sys.argv[4]) * rate)
        low, high = float(sys.argv[5]), float(sys.argv[6])
        window = rate // 50
        track = [peak(x[at:at + window], rate) for at in range(start, start + length - window, window)]
        # From the last window still at LOW to the first one at HIGH (within
        # a quarter of a semitone).
        near = lambda f, target: abs(1200 * np.log2(f / target)) < 25
        last = next(i for i, f in enumerate(track) if near(f, high))
        first = max(i for i in range(last) if near(track[i], low))
        steps = [abs(1200 * np.log2(track[i + 1] / track[i])) for i in range(first, last)]
        print(f"{(last - first) * window / rate:.2f} {np.percentile(steps, 90):.1f}")
    elif command == "change":
        channel = int(sys.argv[6]) if len(sys.argv) > 6 else 0
        x, rate = read_any(sys.argv[2], channel)
        print(" ".join(f"{v:.1f}" for v in change(x, rate, *map(float, sys.argv[3:6]))))
    elif command == "onset":
        channel = int(sys.argv[3]) if len(sys.argv) > 3 else 0
        x, _ = read_any(sys.argv[2], channel)
        level = np.max(np.abs(x))
        print(int(np.argmax(np.abs(x) > 0.1 * level)) if level > 0 else -1)
    else:
        sys.exit(__doc__)


main()
