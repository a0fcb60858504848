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
    // samples plus part of a pitch period, on the vocoder path the shifts of
    // partials whose bins lose their phase coherence).
    // It depends on the rate and, on the vocoder path, on the pitch factor
    // (through the analysis hop); it does not depend on the timbre factor,
    // the timbre switch or Advanced Tune, since the timbre stage delays by
    // the same 3M/2 whether it reshapes the signal or not.
    unsigned GetDelay() const;

    // The largest GetDelay at `rate` over every configuration the pitch
    // slider can give (factors 0.5 ... 2.0 of the values -100 ... 100, on
    // both paths; pitch off is factor 1.0), timbre on or off: a latency
    // that depends on the rate only. Computed from the lengths; builds no
    // engine and allocates nothing. 0 for a rate no engine can serve.
    static unsigned MaxDelay(unsigned rate);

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

    int SetSampleRate(unsigned rate);
    int Process(const float* in, float* out, unsigned count);
    void RunPitchBlock();

    XTsfPreservedD interface_{*this};
    float pitch_ = 1.0f;
    float reciprocal_ = 1.0f;
    CTempo tempo_;
    CTempoPSP tempoPsp_;
    CTimbrePSP timbre_;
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
    bool configured_ = false;
    bool vocoderPath_ = false;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at SetSampleRate
    unsigned stretchedLength_ = 0;    // c on the splice path, Hs on the vocoder path
    quenlith::kit::AlignedVector<float> pitchInput_;
    quenlith::kit::AlignedVector<float> stretched_;
    quenlith::kit::AlignedVector<float> pitchOutput_;
    quenlith::kit::AlignedVector<float> timbreOutput_;
};
