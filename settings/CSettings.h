#pragma once
// The effect instance: the five user parameters and, while a stream is open,
// the stream's channel engines and block state.

#include <cstdint>

#include "quenlith/quenlith_host.h"

class CTsfMgr;
class ITsfPreservedD;

constexpr int MAX_CHANNELS = 8;

class CSettings {
public:
    CSettings() = default;
    virtual ~CSettings() = default;
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Copies the callback, its context and the five parameters; the engine
    // slots and the stream state stay as they are.
    void CopyFrom(const CSettings& source);

    // Read or write the five parameters in section `section` of INI file
    // `file`. A null file does nothing and returns 1. Loading returns 1;
    // saving returns 0 when the file could not be written (errno or
    // GetLastError says why) and 1 otherwise.
    int LoadFromIni(const char16_t* file, const char16_t* section);
    int SaveToIni(const char16_t* file, const char16_t* section);

    StreamCallBack streamCallBack = nullptr;
    void* callBackContext = nullptr;
    CTsfMgr* engines[MAX_CHANNELS] = {};
    ITsfPreservedD* interfaces[MAX_CHANNELS] = {};

    // Slider values as stored; not clamped here, so that a preset written by
    // another version round-trips unchanged.
    int32_t Pitch = 0;
    int32_t Timbre = 0;
    int32_t Adv = 25;
    int32_t PitchOn = 1;
    int32_t TimbreOn = 1;

    bool primed = false;
    bool inputEnded = false;
    uint32_t tailRemaining = 0;
};

// Slider value to the percent the dialog shows (50 ... 200).
int ParameterToPercent(int value);
