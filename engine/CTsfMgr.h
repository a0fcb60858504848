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
#include "engine/kit/simd.h"

class CTsfMgr {
public:
    CTsfMgr();
    virtual ~CTsfMgr();
    CTsfMgr(const CTsfMgr&) = delete;
    CTsfMgr& operator=(const CTsfMgr&) = delete;

    // Stores the engine's configuration and processing interface in *out.
    void GetInterface(ITsfPreservedD** out);

    // Samples of delay assumed between input and output, for pre-roll and
    // drain; 0 while unconfigured.
    int GetLatency();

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
    bool configured_ = false;
    bool vocoderPath_ = false;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at SetSampleRate
    unsigned stretchedLength_ = 0;    // c on the splice path, Hs on the vocoder path
    std::vector<float> pitchInput_;
    std::vector<float> stretched_;
    std::vector<float> pitchOutput_;
    std::vector<float> timbreInput_;
    std::vector<float> timbreOutput_;
};
