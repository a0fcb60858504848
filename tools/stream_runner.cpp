#include "tools/stream_runner.h"

#include <vector>

namespace quenlith::host {
namespace {

struct PullContext {
    FrameSource* source;
    unsigned channels;
    std::vector<float> interleaved;
    uint64_t framesIn = 0;
};

// The host's pull callback: serves any block length, the pre-roll's too.
int Pull(void* context, ChannelBufferSet* set) {
    auto& pull = *static_cast<PullContext*>(context);
    const unsigned want = set->length;
    if (pull.interleaved.size() < std::size_t(want) * pull.channels)
        pull.interleaved.resize(std::size_t(want) * pull.channels);
    const unsigned got = pull.source->Read(pull.interleaved.data(), want);
    const std::size_t setChannels = static_cast<std::size_t>(set->channelsEnd - set->channelsBegin);
    for (std::size_t c = 0; c < setChannels && c < pull.channels; ++c) {
        float* buffer = set->channelsBegin[c];
        for (unsigned i = 0; i < got; ++i) buffer[i] = pull.interleaved[std::size_t(i) * pull.channels + c];
    }
    pull.framesIn += got;
    return static_cast<int>(got);
}

}  // namespace

StreamOutcome RunStream(const EffectModule& module, Effect& effect, const StreamShape& shape,
                        FrameSource& source, FrameSink& sink,
                        const std::function<void(uint64_t)>& progress,
                        const volatile std::sig_atomic_t* cancel) {
    PullContext pull{&source, shape.channels, {}, 0};
    module.setStreamCallBack(&Pull, &pull, effect.Get());

    QuenlithWaveFormat format{};
    format.wFormatTag = 3;  // IEEE float: what crosses the interface
    format.nChannels = static_cast<uint16_t>(shape.channels);
    format.nSamplesPerSec = shape.sampleRate;
    format.nBlockAlign = static_cast<uint16_t>(shape.channels * sizeof(float));
    format.nAvgBytesPerSec = shape.sampleRate * format.nBlockAlign;
    format.wBitsPerSample = 32;
    module.openStream(effect.Get(), &format);

    std::vector<std::vector<float>> buffers(shape.channels, std::vector<float>(shape.blockLength));
    std::vector<float*> pointers(shape.channels);
    for (unsigned c = 0; c < shape.channels; ++c) pointers[c] = buffers[c].data();
    ChannelBufferSet set{};
    set.channelsBegin = pointers.data();
    set.channelsEnd = pointers.data() + pointers.size();
    set.channelsCapacityEnd = set.channelsEnd;
    set.length = shape.blockLength;

    std::vector<float> interleaved(std::size_t(shape.blockLength) * shape.channels);
    StreamOutcome outcome;
    for (;;) {
        const int produced = module.processStream(&set, effect.Get());
        if (produced <= 0) break;
        const unsigned n = static_cast<unsigned>(produced);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned c = 0; c < shape.channels; ++c)
                interleaved[std::size_t(i) * shape.channels + c] = buffers[c][i];
        if (!sink.Write(interleaved.data(), n)) {
            outcome.writeFailed = true;
            break;
        }
        outcome.framesOut += n;
        if (progress) progress(outcome.framesOut);
        if (cancel && *cancel) {
            outcome.cancelled = true;
            break;
        }
    }
    module.closeStream(effect.Get());
    module.setStreamCallBack(nullptr, nullptr, effect.Get());
    outcome.framesIn = pull.framesIn;
    return outcome;
}

}  // namespace quenlith::host
