"""The quality measures, computed here from the sound files alone (numpy,
scipy; F0 from aubio's yin tracker): envelope warp and error on voiced
frames, F0 shift, formants by LPC, steady level, burst timing."""

import subprocess

import numpy as np
from scipy.io import wavfile
from scipy.linalg import solve_toeplitz
from scipy.signal import resample_poly

FRAME = 2048
HOP = 512
# The band the envelopes are compared over, and its grid (log-spaced).
BAND = (200.0, 5000.0)
GRID = np.geomspace(BAND[0], BAND[1], 240)
SMOOTH = 120.0


def load(path):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rate, x = wavfile.read(path)
    return rate, x.astype(np.float64)


def f0_track(path, rate, frames):
    """F0 at each analysis frame's centre (0 where aubio finds none)."""
    out = subprocess.run(["aubiopitch", "-i", path, "-p", "yin", "-H", str(HOP), "-B", str(FRAME),
                          "-s", "-60", "-l", "0.3"], check=True, capture_output=True, text=True).stdout
    t, f = [], []
    for line in out.split("\n"):
        parts = line.split()
        if len(parts) == 2:
            t.append(float(parts[0]))
            f.append(float(parts[1]))
    t, f = np.array(t), np.array(f)
    centres = (np.arange(frames) * HOP + FRAME / 2) / rate
    # aubio stamps each hop with its start; its analysis covers the frame
    # that ends there.
    idx = np.clip(np.searchsorted(t, centres + FRAME / 2 / rate) - 1, 0, len(f) - 1)
    return f[idx]


def spectra(x):
    n = max(0, (len(x) - FRAME) // HOP + 1)
    w = np.hanning(FRAME)
    frames = np.stack([x[i * HOP:i * HOP + FRAME] * w for i in range(n)])
    return np.abs(np.fft.rfft(frames, axis=1))


def harmonic_envelope(mag, f0, rate):
    """The envelope of one frame through its harmonic peaks: each harmonic's
    peak (the largest bin within 30 % of F0 around h F0, refined by a
    parabola through the log magnitudes), interpolated linearly in dB over
    frequency onto GRID; NaN outside the harmonics."""
    db = 20 * np.log10(mag + 1e-12)
    binhz = rate / FRAME
    fs, ls = [], []
    h = 1
    while h * f0 < min(BAND[1] * 1.3, 0.45 * rate):
        lo = int(max(1, (h - 0.3) * f0 / binhz))
        hi = int(min(len(db) - 2, (h + 0.3) * f0 / binhz + 1))
        if hi > lo:
            k = lo + int(np.argmax(db[lo:hi]))
            a, b, c = db[k - 1], db[k], db[k + 1]
            d = a - 2 * b + c
            off = 0.5 * (a - c) / d if d < 0 else 0.0
            fs.append((k + off) * binhz)
            ls.append(b - 0.25 * (a - c) * off)
        h += 1
    if len(fs) < 3:
        return np.full(len(GRID), np.nan)
    # Between harmonics a line in dB cuts through or across a formant peak
    # depending on where the harmonics fall, so envelopes through other
    # harmonics differ there by several dB: a Gaussian smoothing over
    # frequency (SMOOTH Hz) leaves the formants and takes most of that out.
    order = np.argsort(fs)
    fs, ls = np.asarray(fs)[order], np.asarray(ls)[order]
    lin = np.arange(fs[0], fs[-1], 10.0)
    if len(lin) < 2:
        return np.full(len(GRID), np.nan)
    e = np.interp(lin, fs, ls)
    k = np.arange(-3 * SMOOTH, 3 * SMOOTH + 1, 10.0)
    g = np.exp(-0.5 * (k / SMOOTH) ** 2)
    c = len(g) // 2
    num = np.convolve(e, g)[c:c + len(e)]
    den = np.convolve(np.ones_like(e), g)[c:c + len(e)]
    return np.interp(GRID, lin, num / den, left=np.nan, right=np.nan)


def envelopes(path, min_db=-30.0):
    """Per-frame harmonic envelopes on GRID, F0 per frame and a voiced mask:
    F0 found and the frame within min_db of the loudest one."""
    rate, x = load(path)
    mag = spectra(x)
    f0 = f0_track(path, rate, len(mag))
    energy = 10 * np.log10(np.sum(mag ** 2, axis=1) + 1e-20)
    voiced = (f0 > 40) & (f0 < 1000) & (energy > energy.max() + min_db)
    # The tracker's octave slips would put the envelope through the valleys
    # between harmonics: keep F0 within a factor 1.5 of the file's median.
    if voiced.any():
        median = np.median(f0[voiced])
        voiced &= (f0 > median / 1.5) & (f0 < median * 1.5)
    env = np.full((len(mag), len(GRID)), np.nan)
    for i in np.nonzero(voiced)[0]:
        env[i] = harmonic_envelope(mag[i], f0[i], rate)
    return env, f0, voiced


def pair_mask(f0_in, voiced_in, f0_out, voiced_out, factor):
    """Frames voiced in both files whose F0s agree with the pitch factor
    within a semitone."""
    with np.errstate(divide="ignore", invalid="ignore"):
        c = 1200 * np.abs(np.log2(f0_out / (f0_in * factor)))
    return voiced_in & voiced_out & (c < 100)


def warp_fit(env_in, env_out, mask):
    """The factor a that best maps the input's envelopes onto the output's,
    Eout(f) ~ Ein(f / a) + c per frame, and the RMS dB error left; over the
    frames in mask and the part of the band both envelopes cover."""
    logf = np.log(GRID)
    rows = np.nonzero(mask)[0]
    if len(rows) == 0:
        return float("nan"), float("nan")
    ein, eout = env_in[rows], env_out[rows]

    def error(a):
        # Ein at f / a: interpolate each frame on the log-frequency grid.
        shifted = np.full_like(ein, np.nan)
        q = logf - np.log(a)
        for r in range(len(rows)):
            ok = ~np.isnan(ein[r])
            if ok.sum() < 3:
                continue
            shifted[r] = np.interp(q, logf[ok], ein[r][ok], left=np.nan, right=np.nan)
        d = eout - shifted
        d = d - np.nanmean(d, axis=1, keepdims=True)
        return float(np.sqrt(np.nanmean(d ** 2)))

    grid = np.geomspace(0.5, 2.0, 121)
    errs = [error(a) for a in grid]
    best = grid[int(np.nanargmin(errs))]
    fine = best * np.geomspace(0.985, 1.015, 61)
    errs = [error(a) for a in fine]
    i = int(np.nanargmin(errs))
    return float(fine[i]), float(errs[i])


def known_error(env_out, mask, truth):
    """RMS dB distance of the output's envelopes from a known envelope (on
    GRID), each frame's level removed."""
    rows = np.nonzero(mask)[0]
    d = env_out[rows] - truth[None, :]
    d = d - np.nanmean(d, axis=1, keepdims=True)
    return float(np.sqrt(np.nanmean(d ** 2)))


def envelope_curve(env, mask):
    """The mean of a file's voiced envelopes, level removed per frame."""
    rows = np.nonzero(mask)[0]
    e = env[rows] - np.nanmean(env[rows], axis=1, keepdims=True)
    return np.nanmean(e, axis=0)


def f0_shift_cents(f0_in, f0_out, voiced, factor):
    """Median difference, in cents, between the output's F0 and the input's
    times the factor, over frames voiced in both and within 3 semitones of
    the expected F0."""
    ok = voiced & (f0_out > 0)
    c = 1200 * np.log2(f0_out[ok] / (f0_in[ok] * factor))
    c = c[np.abs(c) < 300]
    return float(np.median(c)) if len(c) else float("nan")


def lpc_formants(path, voiced_mask=None, count=3):
    """Median F1 ... F3 over voiced frames: LPC of order 12 on the signal
    resampled to 11025 Hz with pre-emphasis, 30 ms Hamming frames every
    10 ms; the roots' angles with bandwidths below 500 Hz, above 90 Hz."""
    rate, x = load(path)
    y = resample_poly(x, 1, 4)
    fs = rate / 4
    y = np.append(y[0], y[1:] - 0.9 * y[:-1])
    n, hop = int(0.03 * fs), int(0.01 * fs)
    win = np.hamming(n)
    energies = np.array([np.sum(y[i:i + n] ** 2) for i in range(0, len(y) - n, hop)])
    loud = energies > energies.max() * 10 ** (-2.5)
    found = []
    for j, i in enumerate(range(0, len(y) - n, hop)):
        if not loud[j]:
            continue
        seg = y[i:i + n] * win
        r = np.correlate(seg, seg, "full")[n - 1:n + 12]
        if r[0] <= 0:
            continue
        a = solve_toeplitz(r[:12], -r[1:13])
        roots = np.roots(np.concatenate([[1.0], a]))
        roots = roots[np.imag(roots) > 0]
        freqs = np.angle(roots) * fs / (2 * np.pi)
        bws = -np.log(np.abs(roots)) * fs / np.pi
        f = np.sort(freqs[(bws < 500) & (freqs > 90)])
        if len(f) >= count:
            found.append(f[:count])
    return np.median(np.array(found), axis=0) if found else np.full(count, np.nan)


def rms_db(x):
    return 10 * np.log10(np.mean(np.asarray(x, dtype=np.float64) ** 2) + 1e-30)


def burst_delays(path_in, path_out, centres, half=0.15):
    """Each burst's energy-centroid shift, in ms, from input to output."""
    rate, x = load(path_in)
    _, y = load(path_out)
    out = []
    for c in centres:
        a, b = int(c - half * rate), int(c + half * rate)
        i = np.arange(a, b)
        ex, ey = x[a:b] ** 2, y[a:b] ** 2
        out.append((np.sum(i * ey) / np.sum(ey) - np.sum(i * ex) / np.sum(ex)) / rate * 1000)
    return np.array(out)
