#pragma once
// Runs audio through an effect instance as a host does: registers a pull
// callback, opens a stream, calls ProcessStream block by block until it
// reports the end, and closes the stream. Files are read and written in
// pieces much larger than the processing block. With several threads the
// channels are split into groups, each a stream of its own on an instance
// copied from the effect, on a worker thread of its own; every channel has
// its own engine either way, so the output is the same bits.

#include <csignal>
#include <cstdint>
#include <functional>

#include "plugin/stream_driver.h"
#include "tools/effect_module.h"

namespace quenlith::host {

// Interleaved input frames.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Up to `frames` frames into `interleaved`; fewer only at the end.
    virtual unsigned Read(float* interleaved, unsigned frames) = 0;
};

// Interleaved output frames.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual bool Write(const float* interleaved, unsigned frames) = 0;
};

struct StreamShape {
    unsigned channels = 1;
    unsigned sampleRate = 44100;
    unsigned blockLength = 1024;
};

// The default thread count: one per channel, at most the processors this
// process may run on.
unsigned DefaultThreadCount(unsigned channels);

struct StreamOutcome {
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    bool cancelled = false;     // `cancel` was raised
    bool writeFailed = false;   // the sink refused frames
};

// `progress` is told the number of frames written so far after each write;
// a raised `cancel` stops the run after the current block. `threads` worker
// threads (at most one per channel; 0: DefaultThreadCount) each run a
// group of the channels; with 1 everything runs on the calling thread.
// `factors` (for the built-in effect) are the engines' pitch and timbre
// factors; without them the engines get the instance's slider values.
StreamOutcome RunStream(const EffectModule& module, Effect& effect, const StreamShape& shape,
                        FrameSource& source, FrameSink& sink,
                        const std::function<void(uint64_t)>& progress,
                        const volatile std::sig_atomic_t* cancel, unsigned threads = 1,
                        const EngineFactors* factors = nullptr);

}  // namespace quenlith::host
