"""The quality benchmark: Quenlith's timbre modes beside Rubber Band and
SoundTouch on the same inputs, in one run.

    run_quality.py QUENLITH_FILE WORKDIR RESULTS.md PICTURE.png

QUENLITH_FILE is the file runner built from bench/quality/quenlith_file.cpp.
Writes the tables to RESULTS.md and the envelope picture to PICTURE.png.
"""

import math
import os
import platform
import subprocess
import sys
import time

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_inputs  # noqa: E402
import measures as M  # noqa: E402

VOICES = ["male", "female", "vowel"]


def quenlith(runner, mode):
    """A command line for the file runner in a mode: classic (the original
    stage at the default Advanced Tune 25) or precise."""
    extra = ["--precise"] if mode == "precise" else ["--adv", "25"]

    def cmd(src, dst, pitch=1.0, formants=1.0, keep=False):
        c = [runner, src, dst, "--pitch", repr(pitch), "--timbre", repr(formants)] + extra
        return c + (["--keep-formants"] if keep else [])
    return cmd


def rubberband(engine, formant):
    def cmd(src, dst, pitch=1.0, formants=1.0, keep=False):
        c = ["rubberband", "-q", engine, "-f", repr(pitch)]
        return c + (["-F"] if formant else []) + [src, dst]
    return cmd


def praat(src, dst, pitch=1.0, formants=1.0, keep=False):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "change_gender.praat")
    return ["praat", "--run", script, os.path.abspath(src), os.path.abspath(dst), repr(pitch), repr(formants)]


def soundstretch(src, dst, pitch=1.0, formants=1.0, keep=False):
    return ["soundstretch", src, dst, "-pitch=%.4f" % (12 * math.log2(pitch))]


def ideal(src, dst, pitch=1.0, formants=1.0, keep=False):
    """The ideal output of keep formants for the vowel: made again at the new
    pitch through the same filter. Written here; no command runs."""
    make_inputs.write(dst, make_inputs.synthetic_vowel(f0=130.0 * pitch))
    return None


def ideal_speech(tracks):
    """The ideal output of keep formants for source-filter speech: the same
    envelope track spoken again at the new pitch."""
    def cmd(src, dst, pitch=1.0, formants=1.0, keep=False):
        make_inputs.write(dst, tracks[src].speak(pitch))
        return None
    return cmd


def resampled(src, dst, pitch=1.0, formants=1.0, keep=False):
    """A pure resampling by the pitch factor: the same samples declared at
    the factor times the rate, so the frames stay in step with the input's."""
    rate, x = M.load(src)
    wavfile.write(dst, int(round(rate * pitch)), x.astype(np.float32))
    return None


def praat_version():
    out = subprocess.run(["praat", "--version"], capture_output=True, text=True).stdout.split()
    return out[1] if len(out) > 1 else "?"


def cell(fmt, x):
    return "-" if math.isnan(x) else fmt % x


def run(cmd):
    if cmd is None:
        return 0.0
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def effective_pitch(pitch, rate=44100):
    """The factor Quenlith's pitch stage applies for a set factor: Hs/Ha on
    the vocoder path (Hs = 512 at 44.1 kHz), c/N on the splice path."""
    if pitch > 1.0:
        ha = int(512 / pitch) // 4 * 4
        return 512 / ha
    n = 1320
    return int(pitch * n) / n


def main(runner, work, results, picture):
    inputs = os.path.join(work, "in")
    outputs = os.path.join(work, "out")
    os.makedirs(outputs, exist_ok=True)
    tracks = make_inputs.main(inputs)
    ref = {v: M.envelopes(os.path.join(inputs, v + ".wav")) for v in VOICES}

    def truth(f):
        return 20 * np.log10(make_inputs.vowel_envelope(f))

    q_classic, q_precise = quenlith(runner, "classic"), quenlith(runner, "precise")
    keepers = [
        ("Quenlith classic, keep formants", q_classic, True, "quenlith"),
        ("Quenlith precise, keep formants", q_precise, True, "quenlith"),
        ("Rubber Band R3 `-3 -F`", rubberband("-3", True), True, "peer"),
        ("Rubber Band R2 `-2 -F`", rubberband("-2", True), True, "peer"),
        ("Praat `Change gender` (PSOLA)", praat, True, "peer"),
        ("SoundTouch `soundstretch` (no formant option)", soundstretch, False, "peer"),
        ("Quenlith, pitch only (for reference)", q_classic, False, "quenlith"),
        ("Ideal: the vowel made at the new pitch (for reference)", ideal, True, "ideal"),
        ("Resampling: the same samples played faster or slower (for reference)", resampled, False, "resampled"),
    ]
    lines = []
    say = lines.append
    say("# Quality benchmark")
    say("")
    version = subprocess.run(["rubberband", "-V"], capture_output=True, text=True)
    say("Made by `make bench-quality` (bench/quality/run_quality.py) in one run on %s, with Debian's "
        "rubberband %s, praat %s, soundstretch and aubio." % (
            platform.machine(), (version.stdout + version.stderr).strip(), praat_version()))
    say("Inputs: espeak-ng `en-us+m3` (male) and `en-us+f4` (female) reading the same sentence, "
        "and a synthetic vowel (130 Hz with 3 % vibrato, formants 700/1200/2600/3500 Hz, "
        "envelope known). Cells are male / female / vowel.")
    say("")
    say("Envelope warp: the frequency factor that best maps the input's envelope onto the output's "
        "on voiced frames (1.000 = formants kept); envelope error: the RMS dB distance left after "
        "that warp (200 Hz to 5 kHz). Envelopes: lines through the harmonic peaks (aubio yin F0, "
        "refined on each frame), the input's warped first, then both smoothed alike over half the "
        "larger F0 (see docs/quality.md). The two reference rows check the measure: the ideal output "
        "(the vowel made again at the new pitch through the same filter) should read 1.000 and about "
        "0 dB, a resampling the factor and 0 dB. F0: the output's F0 against the input's times the "
        "factor applied, in cents (median over voiced frames).")
    say("")

    curves = {}
    # Keep formants at x1.5, x0.75, +12 and -12 semitones.
    for factor in (1.5, 0.75, 2.0, 0.5):
        say("## Pitch x%s, formants kept" % factor)
        say("")
        say("| Program | envelope warp | envelope error (dB) | vowel vs known envelope (dB) | F0 (cents) |")
        say("|---|---|---|---|---|")
        for label, cmd, keep, kind in keepers:
            warps, errs, cents = [], [], []
            known = float("nan")
            for v in VOICES:
                src = os.path.join(inputs, v + ".wav")
                dst = os.path.join(outputs, "%s-%s-%s.wav" % (v, factor, abs(hash(label))))
                if kind == "ideal" and v != "vowel":
                    warps.append(float("nan"))
                    errs.append(float("nan"))
                    cents.append(float("nan"))
                    continue
                run(cmd(src, dst, pitch=factor, keep=keep))
                eo, ei = M.envelopes(dst), ref[v]
                applied = effective_pitch(factor) if kind == "quenlith" else factor
                mask = M.pair_mask(ei, eo, applied)
                a, e = M.warp_fit(ei, eo, mask)
                warps.append(a)
                errs.append(e)
                cents.append(M.f0_shift_cents(ei.f0, eo.f0, ei.voiced, applied))
                if v == "vowel":
                    known = M.known_error(ei, eo, mask, truth)
                    if factor in (1.5, 0.75) and kind != "resampled":
                        curves.setdefault(factor, {})[label] = M.envelope_curve(eo, mask)
            say("| %s | %s | %s | %.2f | %s |" % (
                label, " / ".join(cell("%.3f", w) for w in warps), " / ".join(cell("%.2f", e) for e in errs),
                known, " / ".join(cell("%+.1f", c) for c in cents)))
        say("")

    # Source-filter speech: each voice's envelope track over a pulse train,
    # so that the ideal output can be made as well.
    track_ref = {src: M.envelopes(src) for src in tracks}
    say("## Speech with a known envelope track, formants kept")
    say("")
    say("Each voice's own envelope track (LPC of order 48 every 10 ms) over a pulse train at its F0 "
        "(noise where unvoiced), and the ideal output: the same track over a pulse train at the factor "
        "times that F0. The ideal row is what the measure reads where the envelope is kept exactly, "
        "from frame to frame. Cells are male / female.")
    say("")
    factors = (1.5, 0.75, 2.0, 0.5)
    rows = [k for k in keepers[:5]] + [("Ideal: the same track at the new pitch (for reference)",
                                         ideal_speech(tracks), True, "ideal")]
    table = {}
    for label, cmd, keep, kind in rows:
        for factor in factors:
            for src, ei in track_ref.items():
                dst = os.path.join(outputs, "track-%s-%s" % (factor, os.path.basename(src)))
                run(cmd(src, dst, pitch=factor, keep=keep))
                eo = M.envelopes(dst)
                applied = effective_pitch(factor) if kind == "quenlith" else factor
                table.setdefault(label, {}).setdefault(factor, []).append(
                    M.warp_fit(ei, eo, M.pair_mask(ei, eo, applied)))
    for title, index, fmt in (("Envelope error (dB)", 1, "%.2f"), ("Envelope warp", 0, "%.3f")):
        say("| %s | %s |" % (title, " | ".join("x%s" % f for f in factors)))
        say("|---|%s" % ("---|" * len(factors)))
        for label, cmd, keep, kind in rows:
            say("| %s | %s |" % (label, " | ".join(
                " / ".join(cell(fmt, r[index]) for r in table[label][f]) for f in factors)))
        say("")

    # Formants only.
    say("## Formants only, pitch kept")
    say("")
    say("Debian's Rubber Band 3.1.2 command line has no `--formant-scale`; Praat's `Change gender` "
        "moves the formants with the pitch median kept.")
    say("")
    say("| Program | x0.8 | x1.2 | x1.33 |")
    say("|---|---|---|---|")
    for label, cmd in (("Quenlith precise", q_precise), ("Quenlith classic (Advanced Tune 25)", q_classic),
                       ("Praat `Change gender` (PSOLA)", praat)):
        cells = []
        for formants in (0.8, 1.2, 1.33):
            warps = []
            for v in VOICES:
                src = os.path.join(inputs, v + ".wav")
                dst = os.path.join(outputs, "%s-f%s.wav" % (v, formants))
                run(cmd(src, dst, formants=formants))
                eo = M.envelopes(dst)
                warps.append(M.warp_fit(ref[v], eo, M.pair_mask(ref[v], eo, 1.0))[0])
            cells.append(" / ".join("%.3f" % w for w in warps))
        say("| %s | %s |" % (label, " | ".join(cells)))
    say("")

    # Formants by LPC on the vowel.
    say("## Vowel formants by LPC, pitch x1.5 and x0.75 with formants kept")
    say("")
    f_in = M.lpc_formants(os.path.join(inputs, "vowel.wav"))
    say("Input: F1 %.0f, F2 %.0f, F3 %.0f Hz (filter: 700, 1200, 2600)." % tuple(f_in))
    say("")
    say("| Program | x1.5: F1 / F2 / F3 (Hz) | x0.75: F1 / F2 / F3 (Hz) |")
    say("|---|---|---|")
    for label, cmd, keep, kind in keepers[:6]:
        cells = []
        for factor in (1.5, 0.75):
            dst = os.path.join(outputs, "vowel-lpc.wav")
            run(cmd(os.path.join(inputs, "vowel.wav"), dst, pitch=factor, keep=keep))
            cells.append(" / ".join("%.0f" % f for f in M.lpc_formants(dst)))
        say("| %s | %s |" % (label, " | ".join(cells)))
    say("")

    # Speed on the male voice.
    say("## Speed, male voice, one thread (x real time)")
    say("")
    say("Whole-file runs including file reading and writing; the machine is shared, so take these as "
        "rough. Quenlith's file runner also reports its processing alone (`--repeat`).")
    say("")
    say("| Program | pitch x1.5, formants kept | pitch x0.75, formants kept |")
    say("|---|---|---|")
    src = os.path.join(inputs, "male.wav")
    seconds = len(M.load(src)[1]) / 44100.0
    dst = os.path.join(outputs, "speed.wav")
    for label, cmd, keep, kind in keepers[:6]:
        cells = []
        for factor in (1.5, 0.75):
            t = min(run(cmd(src, dst, pitch=factor, keep=keep)) for _ in range(3))
            cells.append("%.0f" % (seconds / t))
        say("| %s | %s |" % (label, " | ".join(cells)))
    for mode in ("classic", "precise"):
        cells = []
        for factor in (1.5, 0.75):
            c = quenlith(runner, mode)(src, dst, pitch=factor, keep=True) + ["--repeat", "20"]
            err = subprocess.run(c, check=True, capture_output=True, text=True).stderr
            cells.append(err.split()[1])
        say("| Quenlith %s, processing alone | %s |" % (mode, " | ".join(cells)))
    say("")

    # Steady level and burst timing (the pitch stage; reported only).
    say("## Level of steady sines (pitch stage, timbre off)")
    say("")
    say("RMS of the last two seconds of a four-second sine at -9 dB RMS, in dB against the input; "
        "after a pause: one second of silence first.")
    say("")
    say("| Pitch value | factor | 110 Hz | 220 Hz | 440 Hz | 880 Hz | 220 Hz after a pause | Rubber Band R3, 220 Hz |")
    say("|---|---|---|---|---|---|---|---|")
    for value in range(0, 101, 10):
        factor = 1.0 + value / 100.0
        cells = []
        for f in ("110", "220", "440", "880", "220-pause"):
            src = os.path.join(inputs, "sine%s.wav" % f)
            run(q_classic(src, dst, pitch=factor))
            x, y = M.load(src)[1], M.load(dst)[1]
            cells.append("%+.1f" % (M.rms_db(y[-2 * 44100:]) - M.rms_db(x[-2 * 44100:])))
        src = os.path.join(inputs, "sine220.wav")
        run(rubberband("-3", False)(src, dst, pitch=factor))
        y = M.load(dst)[1]
        cells.append("%+.1f" % (M.rms_db(y[-2 * 44100:]) - M.rms_db(M.load(src)[1][-2 * 44100:])))
        say("| +%d | %.2f | %s |" % (value, factor, " | ".join(cells)))
    say("")
    say("## Burst timing at pitch x1.5")
    say("")
    say("Energy-centroid shift of each of 13 tone bursts from input to output, in ms "
        "(Quenlith's output is aligned by its own delay; the peers align theirs).")
    say("")
    say("| Program | clean: min ... max | with -140 dB noise: min ... max |")
    say("|---|---|---|")
    centres = np.arange(0.5, 5.6, 0.4) * 44100
    for label, cmd, keep, kind in keepers[:6]:
        cells = []
        for name in ("bursts", "bursts-noise"):
            src = os.path.join(inputs, name + ".wav")
            run(cmd(src, dst, pitch=1.5, keep=keep))
            d = M.burst_delays(src, dst, centres)
            cells.append("%+.1f ... %+.1f" % (d.min(), d.max()))
        say("| %s | %s |" % (label, " | ".join(cells)))
    say("")
    with open(results, "w") as f:
        f.write("\n".join(lines))

    # The picture: the vowel's envelope, known and measured, and each
    # program's output envelope, measured alike, at pitch x1.5 and x0.75
    # with formants kept.
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    measured = M.envelope_curve(ref["vowel"], ref["vowel"].voiced)
    known = truth(M.GRID)
    fig, axes = plt.subplots(1, 2, figsize=(13, 5.2), sharey=True)
    for ax, factor in zip(axes, (1.5, 0.75)):
        ax.plot(M.GRID, known - np.nanmean(known), color="0.6", ls="--", lw=1.2, label="input, known envelope")
        ax.plot(M.GRID, measured, "k", lw=2.5, label="input, measured")
        for label, curve in curves[factor].items():
            ax.plot(M.GRID, curve, lw=1.3, label=label)
        ax.set_xscale("log")
        ax.set_xticks([200, 500, 700, 1200, 2000, 2600, 3500, 5000])
        ax.get_xaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
        ax.set_xlabel("frequency (Hz)")
        ax.set_title("pitch x%s, formants kept" % factor)
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("level (dB, mean removed)")
    axes[1].legend(fontsize=8, loc="lower left")
    fig.suptitle("Synthetic vowel (formants 700/1200/2600/3500 Hz): output envelopes through the harmonics")
    fig.tight_layout()
    fig.savefig(picture, dpi=100)


if __name__ == "__main__":
    main(*sys.argv[1:5])
