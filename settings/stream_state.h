#pragma once
// The state of an open stream. One member of the effect instance, apart from
// its preset values; only the stream driver (plugin/stream_driver.h) reads or
// writes it. Everything it holds is obtained when the stream opens, so that
// no ProcessStream call allocates.

#include <cstdint>
#include <vector>

class CTsfMgr;
class ITsfPreservedD;

constexpr int MAX_CHANNELS = 8;

struct StreamState {
    // Slot i serves channel i; the engines live in the leading slots.
    CTsfMgr* engines[MAX_CHANNELS] = {};
    ITsfPreservedD* interfaces[MAX_CHANNELS] = {};
    bool primed = false;      // the engines have been pre-rolled
    bool inputEnded = false;  // the callback has reported the end of the input
    uint32_t tailRemaining = 0;  // output samples still owed after the end of the input

    // The pre-roll: `delay` samples for each engine's channel, then `delay`
    // more that every further channel of the host's set shares (their input
    // is dropped), and the pre-roll set's channel pointers, as many as the
    // host's set has. kPreRollChannels of them are obtained at open; a host
    // set wider than that (no stream has more than MAX_CHANNELS channels)
    // costs one allocation on the first call.
    static constexpr unsigned kPreRollChannels = 64;
    uint32_t delay = 0;
    std::vector<float> preRollSamples;
    std::vector<float*> preRollChannels;
};
