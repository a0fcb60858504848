#pragma once
// The configuration and processing interface of one channel engine.

class ITsfPreservedD {
public:
    virtual void SetPitch(float factor) = 0;
    virtual void SetTimbre(float factor) = 0;
    virtual int SetSampleRate(unsigned rate) = 0;
    virtual int Process(const float* in, float* out, unsigned count) = 0;
    virtual void SetAdvancedTune(unsigned value) = 0;
    virtual int GetDefaultAdvancedTune() = 0;

protected:
    ~ITsfPreservedD() = default;
};
