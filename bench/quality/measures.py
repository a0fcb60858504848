"""The quality measures, computed here from the sound files alone (numpy,
scipy; F0 from aubio's yin tracker): envelope warp and error on voiced
frames, F0 shift, formants by LPC, steady level, burst timing."""

import subprocess

import numpy as np
from scipy.io import wavfile
from scipy.linalg import solve_toeplitz
from scipy.ndimage import gaussian_filter1d
from scipy.signal import resample_poly

FRAME = 2048
HOP = 512
# The band the envelopes are compared over, and its grid (log-spaced).
BAND = (200.0, 5000.0)
GRID = np.geomspace(BAND[0], BAND[1], 240)
# The lines through the harmonic peaks are held on a linear grid.
LIN_STEP = 5.0
LIN = np.arange(0.0, 6500.0, LIN_STEP)
# The envelopes' smoothing, in units of F0.
SMOOTH = 0.5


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


def refined_f0(db, f0, rate):
    """F0 within 6 % of the tracker's that puts the first ten harmonics on
    the most energy: the tracker's F0 is off by a few per cent at times,
    which at the tenth harmonic is a third of the spacing."""
    binhz = rate / FRAME
    cand = f0 * np.geomspace(0.94, 1.06, 121)
    h = np.arange(1, 11)
    pos = np.outer(cand, h) / binhz
    score = np.interp(pos, np.arange(len(db)), db).sum(axis=1)
    return float(cand[int(np.argmax(score))])


def harmonic_peaks(mag, f0, rate):
    """The harmonic peaks of one frame, as (frequency, dB) arrays: each one
    the largest bin within 30 % of F0 around where the harmonic is expected
    (F0 refined on the frame's spectrum, and then taken from the peaks
    found so far, so that a small error in F0 does not add up over the
    harmonics), refined by a parabola through the log magnitudes."""
    db = 20 * np.log10(mag + 1e-12)
    binhz = rate / FRAME
    f0 = refined_f0(db, f0, rate)
    fs, ls = [], []
    expected = f0
    while expected < min(LIN[-1], 0.45 * rate):
        lo = int(max(1, (expected - 0.3 * f0) / binhz))
        hi = int(min(len(db) - 2, (expected + 0.3 * f0) / binhz + 1))
        if hi <= lo:
            break
        k = lo + int(np.argmax(db[lo:hi]))
        a, b, c = db[k - 1], db[k], db[k + 1]
        d = a - 2 * b + c
        # At the window's edge the largest bin need not be a peak.
        off = min(max(0.5 * (a - c) / d, -0.5), 0.5) if d < 0 else 0.0
        fs.append((k + off) * binhz)
        ls.append(b - 0.25 * (a - c) * off)
        # F0 as the peaks so far give it, within 1 % of the refined one.
        spacing = min(max(fs[-1] / len(fs), 0.99 * f0), 1.01 * f0)
        expected = (len(fs) + 1) * spacing
    return np.array(fs), np.array(ls)


def through(fs, ls):
    """The line through the peaks, in dB over linear frequency, on LIN; NaN
    outside them."""
    if len(fs) < 3:
        return np.full(len(LIN), np.nan)
    return np.interp(LIN, fs, ls, left=np.nan, right=np.nan)


def envelopes(path, min_db=-30.0):
    """Per frame: the line through the harmonic peaks on LIN, F0, and the
    peaks' frequencies; and a voiced mask: F0 found and the frame within
    min_db of the loudest one."""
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
    env = np.full((len(mag), len(LIN)), np.nan)
    peaks = [None] * len(mag)
    for i in np.nonzero(voiced)[0]:
        fs, ls = harmonic_peaks(mag[i], f0[i], rate)
        env[i] = through(fs, ls)
        peaks[i] = fs
    return Envelopes(env, f0, voiced, peaks)


class Envelopes:
    def __init__(self, env, f0, voiced, peaks):
        self.env, self.f0, self.voiced, self.peaks = env, f0, voiced, peaks


def at(curves, freqs):
    """Rows of curves on LIN read at freqs (one array for all rows, or one
    row per row), by linear interpolation; NaN beyond LIN."""
    pos = np.asarray(freqs) / LIN_STEP
    pos = np.broadcast_to(pos, (len(curves),) + pos.shape[-1:])
    i = np.clip(np.floor(pos).astype(int), 0, len(LIN) - 2)
    w = pos - i
    rows = np.arange(len(curves))[:, None]
    out = curves[rows, i] * (1 - w) + curves[rows, i + 1] * w
    out[(pos < 0) | (pos > len(LIN) - 1)] = np.nan
    return out


def smooth(curves, widths):
    """Each row smoothed by a Gaussian over frequency of its width (Hz),
    over the part it covers (NaN stays NaN)."""
    out = np.full_like(curves, np.nan)
    widths = np.round(np.asarray(widths) / LIN_STEP * 2) / 2
    for w in np.unique(widths):
        rows = np.nonzero(widths == w)[0]
        c = curves[rows]
        ok = ~np.isnan(c)
        num = gaussian_filter1d(np.where(ok, c, 0.0), w, axis=1, mode="constant", truncate=3.0)
        den = gaussian_filter1d(ok.astype(float), w, axis=1, mode="constant", truncate=3.0)
        with np.errstate(invalid="ignore", divide="ignore"):
            out[rows] = np.where(ok, num / den, np.nan)
    return out


def widths(e_in, e_out, rows):
    """The smoothing of each compared pair of frames: SMOOTH times the
    larger F0 of the two, so that it spans the sparser harmonics."""
    return SMOOTH * np.maximum(e_in.f0[rows], e_out.f0[rows])


def rms_left(a, b):
    """RMS dB of a - b over GRID, each row's mean difference removed."""
    d = a - b
    d = d - np.nanmean(d, axis=1, keepdims=True)
    return float(np.sqrt(np.nanmean(d ** 2)))


def pair_mask(e_in, e_out, factor):
    """Frames voiced in both files whose F0s agree with the pitch factor
    within a semitone."""
    n = min(len(e_in.f0), len(e_out.f0))
    with np.errstate(divide="ignore", invalid="ignore"):
        c = 1200 * np.abs(np.log2(e_out.f0[:n] / (e_in.f0[:n] * factor)))
    return e_in.voiced[:n] & e_out.voiced[:n] & (c < 100)


def warp_fit(e_in, e_out, mask):
    """The factor a that best maps the input's envelopes onto the output's,
    Eout(f) ~ Ein(f / a) + c per frame, and the RMS dB error left; over the
    frames in mask and the part of GRID both envelopes cover. The input's
    line is warped first and both are then smoothed alike, so a pure
    resampling reads its factor with no error left, and the smoothing
    (SMOOTH times the larger F0) spans the sparser of the two harmonic
    series."""
    rows = np.nonzero(mask)[0]
    if len(rows) == 0:
        return float("nan"), float("nan")
    ein = e_in.env[rows]
    w = widths(e_in, e_out, rows)
    out = at(smooth(e_out.env[rows], w), GRID)

    def error(a):
        return rms_left(out, at(smooth(at(ein, LIN / a), w), GRID))

    grid = np.geomspace(0.5, 2.0, 121)
    errs = [error(a) for a in grid]
    best = grid[int(np.nanargmin(errs))]
    fine = best * np.geomspace(0.985, 1.015, 61)
    errs = [error(a) for a in fine]
    i = int(np.nanargmin(errs))
    return float(fine[i]), float(errs[i])


def known_error(e_in, e_out, mask, truth):
    """RMS dB distance of the output's envelopes from a known envelope
    (truth(f) in dB), read alike: the line through the known envelope's
    values at the output's own harmonic peaks, smoothed as in warp_fit."""
    rows = np.nonzero(mask)[0]
    known = np.stack([through(e_out.peaks[r], truth(e_out.peaks[r])) for r in rows])
    w = widths(e_in, e_out, rows)
    return rms_left(at(smooth(e_out.env[rows], w), GRID), at(smooth(known, w), GRID))


def envelope_curve(e, mask):
    """The mean of a file's voiced envelopes on GRID, smoothed over SMOOTH
    times each frame's F0, level removed per frame."""
    rows = np.nonzero(mask)[0]
    c = at(smooth(e.env[rows], SMOOTH * e.f0[rows]), GRID)
    c = c - np.nanmean(c, axis=1, keepdims=True)
    return np.nanmean(c, axis=0)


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
