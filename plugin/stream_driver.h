#pragma once
// The stream driver: pulls the host's audio through one channel engine per
// channel, pre-rolls the engines by their delay on the first block and
// drains them with silence at the end of the input, so that the output has
// exactly as many samples as the input and sample k of the output is the
// processed sample k of the input.
//
// The exported OpenStream, ProcessStream and CloseStream run these functions
// with the real channel engines; tests hand in an engine factory of their own
// to watch how the engines are configured and fed.

#include "quenlith/quenlith_host.h"

class CSettings;
class CTsfMgr;
class ITsfPreservedD;

namespace quenlith {

// Sample rates a stream may have. Outside this range the engines' block
// lengths come out too short (or too long for their fixed buffers), so no
// stream is opened.
constexpr unsigned kMinStreamRate = 8000;
constexpr unsigned kMaxStreamRate = 192000;

// Creates, measures and destroys channel engines for the driver.
class EngineFactory {
public:
    virtual ~EngineFactory() = default;
    // A new engine, with its configuration interface stored in *out.
    virtual CTsfMgr* Create(ITsfPreservedD** out) = 0;
    // The engine's real delay in samples (a configured engine): output
    // sample k carries input sample k - Delay.
    virtual unsigned Delay(CTsfMgr* engine) = 0;
    virtual void Destroy(CTsfMgr* engine) noexcept = 0;
};

// The factory of the real channel engine.
EngineFactory& ChannelEngineFactory();

// The frequency factors a stream's engines get: pitch and timbre, each 1.0
// where its stage is off.
struct EngineFactors {
    float pitch = 1.0f;
    float timbre = 1.0f;
};

// The factors of the instance's parameters: the slider mapping of Pitch and
// Timbre (held within -100 ... 100), 1.0 for a stage switched off.
EngineFactors FactorsOf(const CSettings& settings);

// Creates and configures the engines and obtains the pre-roll's memory, so
// that no later call allocates. Always 0, as the host expects. A format the
// driver cannot serve (no channels, more than 8, a sample rate outside the
// range above) or a failure to create the engines leaves the instance
// without engines: ProcessStream then gives silence and 0.
int OpenStreamWith(CSettings& settings, const QuenlithWaveFormat& format, EngineFactory& factory);

// OpenStreamWith with these factors instead of FactorsOf(settings), for a
// host that sets factors between the slider's steps. They are used as given
// (the instance's switches are not consulted), each held within 0.5 ... 2.0,
// a NaN taken as 1.0; Advanced Tune still comes from the instance.
int OpenStreamWithFactors(CSettings& settings, const QuenlithWaveFormat& format, EngineFactory& factory,
                          EngineFactors factors);

// The factors real engines configured with `requested` at `rate` (a rate a
// stream may have) apply. The pitch stage's lengths are whole samples: its
// factor is the time-scaled length over the block length (on the vocoder
// path the analysis hop, a multiple of 4 samples, sets it). The timbre
// stage's envelope is resampled between whole bin counts, and a factor
// within 0.01 of 1 leaves the frames as they are (1.0). Builds an engine,
// so it allocates.
EngineFactors AppliedFactors(EngineFactors requested, unsigned advancedTune, unsigned rate);

// The number of samples per channel produced into `set`; 0 once the stream
// has ended. Restores set.length and sets set.produced on every return.
// Allocates nothing.
int ProcessStreamWith(ChannelBufferSet& set, CSettings& settings);

// Destroys the stream's engines and releases its memory. Returns 1.
int CloseStreamWith(CSettings& settings, EngineFactory& factory);

}  // namespace quenlith
