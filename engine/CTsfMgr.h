#pragma once
// One channel engine: a pitch stage (time-scaling then linear resampling back
// to the block length) followed by a timbre stage (spectral-envelope warp).
// Samples pass one at a time between the two block stages, so any number of
// samples may be processed per call.

#include "engine/ITsfPreservedD.h"

class CTsfMgr {
public:
    CTsfMgr();
    virtual ~CTsfMgr();
    CTsfMgr(const CTsfMgr&) = delete;
    CTsfMgr& operator=(const CTsfMgr&) = delete;

    // Stores the engine's configuration and processing interface in *out.
    void GetInterface(ITsfPreservedD** out);

    // Samples of delay assumed between input and output, for pre-roll and
    // drain. Valid after SetSampleRate.
    int GetLatency();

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

    XTsfPreservedD interface_{*this};
};
