#include "plugin/stream_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "engine/CTsfMgr.h"
#include "engine/ITsfPreservedD.h"
#include "engine/dsp_helpers.h"
#include "plugin/input_scrub.h"
#include "settings/CSettings.h"

namespace quenlith {
namespace {

// The channel buffers of a set, read once on entry so that a callback that
// touches the set's vector cannot change what the driver writes to.
struct ChannelView {
    float* const* buffers = nullptr;
    unsigned count = 0;
};

ChannelView ChannelsOf(const ChannelBufferSet& set) {
    ChannelView view;
    if (set.channelsBegin != nullptr && set.channelsEnd > set.channelsBegin) {
        view.buffers = set.channelsBegin;
        view.count = static_cast<unsigned>(set.channelsEnd - set.channelsBegin);
    }
    return view;
}

void Silence(const ChannelView& channels, unsigned firstChannel, unsigned from, unsigned to) {
    for (unsigned c = firstChannel; c < channels.count; ++c)
        if (float* buffer = channels.buffers[c]) std::fill(buffer + from, buffer + to, 0.0f);
}

// Engines live in the leading slots; a slot without an interface ends them.
unsigned EngineCount(const StreamState& stream) {
    unsigned n = 0;
    while (n < MAX_CHANNELS && stream.engines[n] != nullptr && stream.interfaces[n] != nullptr) ++n;
    return n;
}

// Asks the host's callback for the next input samples of `set` and returns
// how many it wrote per channel, at most the set's length. Non-finite
// samples become 0.0 and finite ones are limited to a range in which no
// engine can overflow (ScrubInput), and everything past the count is silence
// whatever the callback left there, so that the engines only ever see clean
// input and the drain really feeds zeros.
unsigned Pull(CSettings& settings, ChannelBufferSet& set, const ChannelView& channels) {
    const uint32_t asked = set.length;
    uint32_t got = 0;
    if (settings.streamCallBack != nullptr) {
        got = static_cast<uint32_t>(settings.streamCallBack(settings.callBackContext, &set));
        set.length = asked;
    }
    got = std::min(got, asked);
    for (unsigned c = 0; c < channels.count; ++c) {
        float* buffer = channels.buffers[c];
        if (buffer == nullptr) continue;
        ScrubInput(buffer, got);
        std::fill(buffer + got, buffer + asked, 0.0f);
    }
    return got;
}

// Runs the first `length` samples of every channel through its engine, in
// place. Channels without an engine are left to the caller.
void RunEngines(StreamState& stream, const ChannelView& channels, unsigned engines, unsigned length) {
    const unsigned n = std::min(channels.count, engines);
    for (unsigned c = 0; c < n; ++c)
        if (float* buffer = channels.buffers[c]) stream.interfaces[c]->Process(buffer, buffer, length);
}

// The end of the input, reported by a callback count below the block
// length: the rest of the block drains the engines, up to what is still
// owed.
void EndInput(StreamState& stream, ChannelBufferSet& set, unsigned got) {
    const uint32_t extra = std::min<uint32_t>(stream.tailRemaining, set.length - got);
    set.length = got + extra;
    stream.tailRemaining -= extra;
    stream.inputEnded = true;
}

// First block of a stream: pre-rolls every engine with one delay's worth of
// input (its output is dropped), then fills the host's block. The engines'
// real delay, not their nominal latency figure, is what lines output sample
// k up with input sample k, and what the drain has to give back. The
// pre-roll set has as many channels as the host's, in memory obtained when
// the stream opened.
void PrimeAndProcess(CSettings& settings, ChannelBufferSet& set, const ChannelView& channels,
                     unsigned engines) {
    StreamState& stream = settings.stream;
    const uint32_t delay = stream.delay;
    const uint32_t blockLength = set.length;

    std::vector<float*>& buffers = stream.preRollChannels;
    if (buffers.size() < channels.count) buffers.resize(channels.count);
    for (unsigned c = 0; c < channels.count; ++c)
        buffers[c] = stream.preRollSamples.data() + std::size_t(std::min(c, engines)) * delay;

    ChannelBufferSet preRoll{};
    preRoll.flag = 0;
    preRoll.channelsBegin = buffers.data();
    preRoll.channelsEnd = buffers.data() + channels.count;
    preRoll.channelsCapacityEnd = preRoll.channelsEnd;
    preRoll.length = delay;
    preRoll.produced = 0;
    preRoll.spare = set.spare;
    const ChannelView preRollChannels = ChannelsOf(preRoll);

    const unsigned got = Pull(settings, preRoll, preRollChannels);
    RunEngines(stream, preRollChannels, engines, delay);

    if (got == delay) {
        stream.tailRemaining = delay;
        stream.inputEnded = false;
        const unsigned next = Pull(settings, set, channels);
        if (next < set.length) EndInput(stream, set, next);
    } else {
        // The whole input was shorter than the delay: the host's block is
        // all drain, and the callback is not asked again.
        const uint32_t n = std::min<uint32_t>(got, blockLength);
        Silence(channels, 0, 0, blockLength);
        stream.tailRemaining = got - n;
        stream.inputEnded = true;
        set.length = n;
    }
    RunEngines(stream, channels, engines, set.length);
    stream.primed = true;
}

// A factor within the engines' range.
float HeldFactor(float factor) { return std::isnan(factor) ? 1.0f : std::clamp(factor, 0.5f, 2.0f); }

}  // namespace

EngineFactors FactorsOf(const CSettings& settings) {
    // The instance keeps what it loaded; the engines get the slider ranges.
    EngineFactors factors;
    if (settings.PitchOn != 0)
        factors.pitch = static_cast<float>(ParameterToFactor(std::clamp(settings.Pitch, -100, 100)));
    if (settings.TimbreOn != 0)
        factors.timbre = static_cast<float>(ParameterToFactor(std::clamp(settings.Timbre, -100, 100)));
    return factors;
}

int OpenStreamWith(CSettings& settings, const QuenlithWaveFormat& format, EngineFactory& factory) {
    return OpenStreamWithFactors(settings, format, factory, FactorsOf(settings));
}

int OpenStreamWithFactors(CSettings& settings, const QuenlithWaveFormat& format, EngineFactory& factory,
                          EngineFactors factors) {
    // A stream the host did not close would otherwise leak its engines.
    CloseStreamWith(settings, factory);
    StreamState& stream = settings.stream;

    const unsigned channels = format.nChannels;
    const unsigned rate = format.nSamplesPerSec;
    if (channels == 0 || channels > MAX_CHANNELS || rate < kMinStreamRate || rate > kMaxStreamRate)
        return 0;

    const float pitch = HeldFactor(factors.pitch);
    const float timbre = HeldFactor(factors.timbre);
    const unsigned advancedTune = static_cast<unsigned>(std::clamp(settings.Adv, 0, 100));

    try {
        for (unsigned c = 0; c < channels; ++c) {
            ITsfPreservedD* engine = nullptr;
            stream.engines[c] = factory.Create(&engine);
            stream.interfaces[c] = engine;
            if (stream.engines[c] == nullptr || engine == nullptr) throw std::bad_alloc();
            // SetSampleRate picks the pitch path from the pitch factor and
            // resets Advanced Tune, hence this order.
            engine->SetPitch(pitch);
            engine->SetSampleRate(rate);
            engine->SetTimbre(timbre);
            engine->SetAdvancedTune(advancedTune);
        }
        // The pre-roll's memory, sized by the first engine's real delay.
        const uint32_t delay = factory.Delay(stream.engines[0]);
        const uint64_t total = static_cast<uint64_t>(delay) * (channels + 1);
        if (total > std::numeric_limits<std::size_t>::max() / sizeof(float)) throw std::bad_alloc();
        stream.preRollSamples.assign(static_cast<std::size_t>(total), 0.0f);
        stream.preRollChannels.assign(StreamState::kPreRollChannels, nullptr);
        stream.delay = delay;
    } catch (...) {
        // A half-built stream is no stream: release what was created.
        CloseStreamWith(settings, factory);
        throw;
    }
    return 0;
}

int ProcessStreamWith(ChannelBufferSet& set, CSettings& settings) {
    const uint32_t blockLength = set.length;
    const ChannelView channels = ChannelsOf(set);
    set.produced = 0;

    // A block the callback is asked for is written whole by Pull (input,
    // then zeros); any other block starts silent.
    StreamState& stream = settings.stream;
    const unsigned engines = EngineCount(stream);
    if (engines == 0 || (stream.primed && stream.inputEnded)) Silence(channels, 0, 0, blockLength);
    if (engines == 0) return 0;

    if (!stream.primed) {
        PrimeAndProcess(settings, set, channels, engines);
    } else if (!stream.inputEnded) {
        const unsigned got = Pull(settings, set, channels);
        if (got < set.length) EndInput(stream, set, got);
        RunEngines(stream, channels, engines, set.length);
    } else {
        if (stream.tailRemaining == 0) return 0;
        const uint32_t n = std::min<uint32_t>(stream.tailRemaining, blockLength);
        set.length = n;
        RunEngines(stream, channels, engines, n);
        stream.tailRemaining -= n;
    }

    const uint32_t produced = set.length;
    set.length = blockLength;
    set.produced = produced;
    // Channels the stream has no engine for carry silence, not the raw input.
    Silence(channels, engines, 0, blockLength);
    return static_cast<int>(produced);
}

int CloseStreamWith(CSettings& settings, EngineFactory& factory) {
    StreamState& stream = settings.stream;
    for (int c = 0; c < MAX_CHANNELS; ++c)
        if (stream.engines[c] != nullptr) factory.Destroy(stream.engines[c]);
    stream = StreamState{};  // the engine slots, the flags and the pre-roll's memory
    return 1;
}

EngineFactors AppliedFactors(EngineFactors requested, unsigned advancedTune, unsigned rate) {
    EngineFactors applied;
    const float pitch = HeldFactor(requested.pitch);
    const float timbre = HeldFactor(requested.timbre);
    CTsfMgr engine;
    ITsfPreservedD* configure = nullptr;
    engine.GetInterface(&configure);
    configure->SetPitch(pitch);
    configure->SetSampleRate(rate);
    if (engine.IsConfigured())
        applied.pitch = static_cast<float>(double(engine.StretchedLength()) / double(engine.BlockLength()));

    // CTimbrePSP::Reshape's lengths: the envelope above the anchor bin t,
    // w = h - t bins, is resampled from floor(w / u) bins onto w (u > 1) or
    // from w onto floor(w u) (u < 1).
    const unsigned h = CTimbrePSP::BlockLengthFor(rate) / 2;
    if (std::fabs(double(timbre) - 1.0) < 0.01 || h < 2) return applied;
    const unsigned t = std::min(CTimbrePSP::AnchorBin(std::min(advancedTune, 100u), h + 1), h - 1);
    const unsigned w = h - t;
    if (timbre > 1.0f) {
        const float source = static_cast<float>(w) / timbre;
        applied.timbre = static_cast<float>(double(w) / (source >= 1.0f ? std::floor(source) : 1.0));
    } else {
        const float target = static_cast<float>(w) * timbre;
        applied.timbre = static_cast<float>((target >= 1.0f ? std::floor(target) : 0.0) / double(w));
    }
    return applied;
}

}  // namespace quenlith
