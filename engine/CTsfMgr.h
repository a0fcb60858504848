#pragma once
// One channel engine: a pitch stage (time-scaling then linear resampling back
// to the block length) followed by a timbre stage (spectral-envelope warp).
// Samples pass one at a time between the two block stages, so any number of
// samples may be processed per call.
//
// SetSampleRate fixes the path (splice for pitch factors up to 1, vocoder
// above), every length and the time-scale ratio from the pitch factor set
// before it; they hold until the next SetSampleRate. A rate the lengths
// cannot be derived for leaves the engine unconfigured: it then outputs
// silence.
//
// Real-time and threading contract:
// - SetSampleRate sizes every buffer the engine will ever use (it allocates);
//   Process allocates nothing, takes no lock and makes no system call.
// - One engine is used by one thread at a time. Engines share nothing
//   mutable: each processor owns its FFT plans, and the vocoder's arcsine
//   table is built once, thread-safely, and only read after that, so engines
//   of different channels or streams may run on different threads at once.
// - Engine code throws only when memory for SetSampleRate cannot be obtained;
//   the stream entry points stop that exception at the module boundary.

#include <vector>

#include "engine/CPreciseTimbre.h"
#include "engine/CTempo.h"
#include "engine/CTempoPSP.h"
#include "engine/CTimbrePSP.h"
#include "engine/ITsfPreservedD.h"
#include "engine/kit/aligned_vector.h"
#include "engine/kit/simd.h"

class CTsfMgr {
public:
    CTsfMgr();
    virtual ~CTsfMgr();
    CTsfMgr(const CTsfMgr&) = delete;
    CTsfMgr& operator=(const CTsfMgr&) = delete;

    // Stores the engine's configuration and processing interface in *out.
    void GetInterface(ITsfPreservedD** out);

    // The latency figure of the engine's original design: M + La - 80 on the
    // splice path, M + trunc(1.45 b) + Ha on the vocoder path; 0 while
    // unconfigured. It equals the real delay only at 44100 Hz on the splice
    // path; GetDelay is the real one.
    int GetLatency();

    // The real delay in whole samples: output sample k carries input sample
    // k - GetDelay(). 0 while unconfigured. It follows from the lengths set
    // by SetSampleRate: the pitch block N and the time-scale processor's own
    // delay, then the timbre block M and its half-block overlap. It is exact
    // with pitch factor 1 and 2; between, the time-scaling makes the delay
    // move about this figure (on the splice path a saw tooth of N (1 - p)
    // samples plus part of a pitch period; on the vocoder path onsets land
    // within about a millisecond of GetDelay, whose figure differs from this
    // one by up to a few hundred samples between the two ends).
    // It depends on the rate and, on the vocoder path, on the pitch factor
    // (through the analysis hop); it does not depend on the timbre factor,
    // the timbre switch, Advanced Tune, the timbre mode or keep formants,
    // since either timbre stage delays by the same 3M/2 whether it reshapes
    // the signal or not.
    unsigned GetDelay() const;

    // The largest GetDelay at `rate` over every configuration the pitch
    // slider can give (factors 0.5 ... 2.0 of the values -100 ... 100, on
    // both paths; pitch off is factor 1.0), timbre on or off: a latency
    // that depends on the rate only. Computed from the lengths; builds no
    // engine and allocates nothing. 0 for a rate no engine can serve.
    static unsigned MaxDelay(unsigned rate);

    // The delay GetDelay gives for an engine configured at `rate` with pitch
    // factor `factor` (0 for a rate no engine can serve). Builds nothing.
    static unsigned DelayFor(unsigned rate, float factor);

    // Moving the pitch while the engine runs, within its path and without
    // new memory (real-time safe). CanRetune tells whether `factor` can be
    // reached so: the engine is configured, the factor keeps its path, and
    // neither it nor the engine's factor is 1 (on the splice path factor 1
    // is a plain delay that keeps no splicing history). Retune then makes
    // the change at the next pitch block: on the vocoder path the analysis
    // hop changes, and with it GetDelay; on the splice path only the count
    // each block is cut to. Where CanRetune is false, Retune returns false
    // and changes nothing.
    bool CanRetune(float factor) const;
    bool Retune(float factor);
    // Where the pitch stage's output takes a retune's new length: that
    // output carries input from about the pitch stage's delay earlier. So a
    // retune made this many input samples after a moment is heard with the
    // output of that moment: the pitch stage's delay at `factor` (the one in
    // force) less half a pitch block, since a retune waits for the next one.
    static unsigned RetuneLead(unsigned rate, float factor);
    // The pitch block N of an engine configured at `rate` with `factor`.
    static unsigned BlockLengthFor(unsigned rate, float factor);

    // How the timbre stage reshapes the envelope. kClassic: the original
    // stage (CTimbrePSP), whose Advanced Tune value keeps the low envelope
    // in place. kPrecise: CPreciseTimbre, which moves the whole envelope by
    // exactly the factor asked. Both delay by the same 3M/2, so GetDelay,
    // MaxDelay and GetLatency do not depend on the mode.
    enum class TimbreMode { kClassic, kPrecise };

    // Both settings may change before SetSampleRate and between Process
    // calls; they take effect with the next timbre block, allocate nothing,
    // and survive SetSampleRate. Each stage keeps the input history it
    // needs while the other one runs, so a change of mode fades from the
    // unreshaped signal into the new stage's output over one frame.
    void SetTimbreMode(TimbreMode mode) { timbreMode_ = mode; }
    TimbreMode GetTimbreMode() const { return timbreMode_; }
    // Keep formants: the timbre stage undoes the pitch stage's move of the
    // spectral envelope, so the pitch changes and the formants stay; a
    // timbre factor then moves the formants by that factor alone. The
    // stage's factor becomes timbre / effective pitch factor.
    void SetKeepFormants(bool keep);
    bool KeepsFormants() const { return keepFormants_; }
    // The pitch factor the pitch stage applies: Hs/Ha on the vocoder path,
    // c/N on the splice path (the set factor quantised); 1 while
    // unconfigured.
    float EffectivePitch() const;
    // The factor by which the timbre stage moves the envelope now.
    float EnvelopeFactor() const;

    // Read-only views of the configuration.
    bool IsConfigured() const { return configured_; }
    bool IsVocoderPath() const { return vocoderPath_; }
    unsigned BlockLength() const { return blockLength_; }
    unsigned TimbreBlockLength() const { return timbreBlockLength_; }
    // Samples the pitch stage's time-scaling produces per block.
    unsigned StretchedLength() const { return stretchedLength_; }
    float PitchFactor() const { return pitch_; }
    const CTempo& Tempo() const { return tempo_; }
    const CTempoPSP& TempoPSP() const { return tempoPsp_; }
    const CTimbrePSP& Timbre() const { return timbre_; }
    const CPreciseTimbre& PreciseTimbre() const { return precise_; }

private:
    class XTsfPreservedD : public ITsfPreservedD {
    public:
        explicit XTsfPreservedD(CTsfMgr& owner) : owner_(owner) {}
        void SetPitch(float factor) override;
        void SetTimbre(float factor) override;
        int SetSampleRate(unsigned rate) override;
        int Process(const float* in, float* out, unsigned count) override;
        void SetAdvancedTune(unsigned value) override;
        int GetDefaultAdvancedTune() override;

    private:
        CTsfMgr& owner_;
    };

    // The delay of an engine with these lengths: pitch block N, the splice
    // path's analysis length La or the vocoder's transform size b, timbre
    // block M.
    static unsigned DelayOf(bool vocoderPath, unsigned blockLength, unsigned analysisLength,
                            unsigned transformSize, unsigned timbreBlockLength);
    // DelayFor with a timbre block of `timbreBlockLength` (0: the pitch
    // stage's delay alone).
    static unsigned DelayFor(unsigned rate, float factor, unsigned timbreBlockLength);
    // Whether `factor` takes the vocoder path: above 1, as 1 / factor < 1.
    static bool OnVocoderPath(float factor) { return 1.0f / factor < 1.0f; }
    // The splice path's count c = factor * N, formed exactly from the float
    // factor and truncated, held within 1 ... N so that resampling always
    // has samples to work on.
    static unsigned SpliceCount(float factor, unsigned blockLength);

    int SetSampleRate(unsigned rate);
    int Process(const float* in, float* out, unsigned count);
    // Runs the pitch block gathered so far; a retune asked for since the
    // last one takes effect here, so the block's output has the new length.
    void RunPitchBlock();
    void RunTimbreBlock();
    // Hands the timbre factor, or with keep formants timbre / pitch, to
    // both timbre stages.
    void UpdateEnvelopeFactor();
    // The pitch stage delay of this path with pitch block `blockLength`.
    unsigned PitchStageDelay(unsigned blockLength) const;
    void ResizeSourceRing(unsigned length);

    XTsfPreservedD interface_{*this};
    float pitch_ = 1.0f;
    CTempo tempo_;
    CTempoPSP tempoPsp_;
    CTimbrePSP timbre_;
    CPreciseTimbre precise_;
    float timbreFactor_ = 1.0f;  // as set; the stages get EnvelopeFactor()
    bool keepFormants_ = false;
    TimbreMode timbreMode_ = TimbreMode::kClassic;
    // The mode that ran the last timbre block: a change primes the stage
    // that takes over.
    TimbreMode lastMode_ = TimbreMode::kClassic;
    unsigned blockLength_ = 0;        // N
    unsigned timbreBlockLength_ = 0;  // M
    unsigned pitchPosition_ = 0;
    unsigned timbrePosition_ = 0;
    // At a pitch factor of exactly 1 the splice path only delays (CTempo
    // cuts no period, the resampling copies): the pitch stage is then a
    // ring of its whole delay, a block plus CTempo's, inside pitchOutput_.
    // 0 on every other path.
    unsigned delayLength_ = 0;
    unsigned delayPosition_ = 0;
    // The precise stage estimates the envelope from the pitch stage's
    // input (CPreciseTimbre says why): a ring of the pitch stage's delay
    // aligns it with the stage's output, and sourceBlock_ gathers it beside
    // the timbre block. Empty where the rate has no precise stage, and at a
    // pitch factor of exactly 1 on the splice path, which only delays.
    // A retune on the vocoder path moves the pitch stage's delay: the ring
    // is sized for the longest and sourceLength_ of it is in use.
    quenlith::kit::AlignedVector<float> sourceRing_;
    unsigned sourceLength_ = 0;
    unsigned sourcePosition_ = 0;
    quenlith::kit::AlignedVector<float> sourceBlock_;
    bool configured_ = false;
    bool vocoderPath_ = false;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at SetSampleRate
    unsigned stretchedLength_ = 0;    // c on the splice path, Hs on the vocoder path
    // A retune waiting for the next pitch block: its N and c.
    bool retunePending_ = false;
    unsigned retuneBlockLength_ = 0;
    unsigned retuneStretchedLength_ = 0;
    quenlith::kit::AlignedVector<float> pitchInput_;
    quenlith::kit::AlignedVector<float> stretched_;
    quenlith::kit::AlignedVector<float> pitchOutput_;
    quenlith::kit::AlignedVector<float> timbreOutput_;
};
