#pragma once
// The effect instance: the five user parameters, the host's pull callback
// and, while a stream is open, the stream's state.

#include <cstdint>

#include "quenlith/quenlith_host.h"
#include "settings/stream_state.h"

class CSettings {
public:
    CSettings() = default;
    virtual ~CSettings() = default;
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Copies the callback, its context and the five parameters; the stream
    // state stays as it is.
    void CopyFrom(const CSettings& source);

    // Read or write the five parameters in section `section` of INI file
    // `file`. A null file does nothing and returns 1. Loading returns 1;
    // saving returns 0 when the file could not be written (errno or
    // GetLastError says why) and 1 otherwise.
    int LoadFromIni(const char16_t* file, const char16_t* section);
    int SaveToIni(const char16_t* file, const char16_t* section);

    StreamCallBack streamCallBack = nullptr;
    void* callBackContext = nullptr;

    // Slider values as stored; not clamped here, so that a preset written by
    // another version round-trips unchanged.
    int32_t Pitch = 0;
    int32_t Timbre = 0;
    int32_t Adv = 25;
    int32_t PitchOn = 1;
    int32_t TimbreOn = 1;

    StreamState stream;
};

// Slider value to the percent the dialog shows (50 ... 200).
int ParameterToPercent(int value);
