#pragma once
// The port layout shared by the LV2 and LADSPA plug-ins: five controls with
// the presets' ranges and defaults, the latency output, then the audio
// inputs and the audio outputs. lv2/quenlith.ttl describes the same ports.

#include <cstdint>

#include "plugin/realtime_processor.h"

namespace quenlith::ports {

enum : uint32_t { kPitch, kTimbre, kAdvancedTune, kPitchOn, kTimbreOn, kLatency, kFirstAudio };
constexpr uint32_t kControlCount = 5;

constexpr uint32_t AudioIn(uint32_t channel) { return kFirstAudio + channel; }
constexpr uint32_t AudioOut(uint32_t channel, uint32_t channels) { return kFirstAudio + channels + channel; }
constexpr uint32_t PortCount(uint32_t channels) { return kFirstAudio + 2 * channels; }

struct ControlPort {
    const char* symbol;
    const char* name;
    float minimum;
    float maximum;
    float fallback;  // the default
    bool toggle;
};

// The names say what the settings dialog shows.
constexpr ControlPort kControls[kControlCount] = {
    {"pitch", "Pitch (-100 = 50 %, 100 = 200 %)", -100.0f, 100.0f, 0.0f, false},
    {"timbre", "Timbre (-100 = 50 %, 100 = 200 %)", -100.0f, 100.0f, 0.0f, false},
    {"adv", "Advanced Tune", 0.0f, 100.0f, 25.0f, false},
    {"pitch_on", "Pitch on", 0.0f, 1.0f, 1.0f, true},
    {"timbre_on", "Timbre on", 0.0f, 1.0f, 1.0f, true},
};

// The timbre options, after the audio ports (in LV2 after its free-wheeling
// port), so that saved sessions keep their values: keep formants (a toggle)
// and the timbre mode (0 classic, 1 precise; an enumeration in LV2).
constexpr uint32_t kOptionCount = 2;
constexpr ControlPort kOptions[kOptionCount] = {
    {"keep_formants", "Keep formants", 0.0f, 1.0f, 0.0f, true},
    {"timbre_mode", "Timbre mode (0 = classic, 1 = precise)", 0.0f, 1.0f, 0.0f, false},
};

// The controls' current values from the host's port buffers; a port the
// host left unconnected keeps its default.
inline ControlValues ReadControls(const float* const (&port)[kControlCount],
                                  const float* const (&option)[kOptionCount]) {
    auto value = [&](uint32_t i) { return port[i] != nullptr ? *port[i] : kControls[i].fallback; };
    ControlValues values;
    values.pitch = value(kPitch);
    values.timbre = value(kTimbre);
    values.advancedTune = value(kAdvancedTune);
    values.pitchOn = value(kPitchOn);
    values.timbreOn = value(kTimbreOn);
    values.keepFormants = option[0] != nullptr ? *option[0] : kOptions[0].fallback;
    values.timbreMode = option[1] != nullptr ? *option[1] : kOptions[1].fallback;
    return values;
}

}  // namespace quenlith::ports
