#!/usr/bin/python3
"""Measures host test output with numpy alone (not with Quenlith's code).

  measure.py peak FILE START SECONDS [CHANNEL]  frequency of the spectrum's peak
  measure.py onset FILE [CHANNEL]               first sample above a tenth of the peak
  measure.py factor SLIDER                      the pitch factor of a slider value
"""
import sys
import wave

import numpy as np


def read(path, channel):
    with wave.open(path, "rb") as w:
        frames, width, channels, rate = w.readframes(w.getnframes()), w.getsampwidth(), w.getnchannels(), w.getframerate()
    if width == 2:
        x = np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 4:
        x = np.frombuffer(frames, dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        sys.exit(f"{path}: {8 * width}-bit samples not read here")
    return x.reshape(-1, channels)[:, channel], rate


def read_any(path, channel):
    # 32-bit float files (WAVE_FORMAT_IEEE_FLOAT) are beyond the wave module.
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"RIFF" and b"fmt " in data[:64]:
        fmt = data.index(b"fmt ") + 8
        tag, channels, rate = int.from_bytes(data[fmt:fmt + 2], "little"), int.from_bytes(data[fmt + 2:fmt + 4], "little"), int.from_bytes(data[fmt + 4:fmt + 8], "little")
        bits = int.from_bytes(data[fmt + 14:fmt + 16], "little")
        if tag == 3 or (tag == 0xFFFE and bits == 32 and data[fmt + 32:fmt + 34] == b"\x03\x00"):
            body = data.index(b"data") + 8
            x = np.frombuffer(data[body:body + (len(data) - body) // 4 * 4], dtype="<f4").astype(np.float64)
            return x[: len(x) // channels * channels].reshape(-1, channels)[:, channel], rate
    return read(path, channel)


def peak(x, rate):
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), 8 * n))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (8 * n)


def main():
    command = sys.argv[1]
    if command == "factor":
        v = int(sys.argv[2])
        print((v + 100) / 200.0 + 0.5 if v < 0 else (v + 100) / 100.0)
    elif command == "peak":
        channel = int(sys.argv[5]) if len(sys.argv) > 5 else 0
        x, rate = read_any(sys.argv[2], channel)
        start, length = int(float(sys.argv[3]) * rate), int(float(sys.argv[4]) * rate)
        if start + length > len(x):
            sys.exit(f"{sys.argv[2]}: {len(x)} frames, shorter than {start + length}")
        print(f"{peak(x[start:start + length], rate):.3f}")
    elif command == "onset":
        channel = int(sys.argv[3]) if len(sys.argv) > 3 else 0
        x, _ = read_any(sys.argv[2], channel)
        level = np.max(np.abs(x))
        print(int(np.argmax(np.abs(x) > 0.1 * level)) if level > 0 else -1)
    else:
        sys.exit(__doc__)


main()
