// The stream driver under arbitrary host call sequences: formats of 0 to 9
// channels at any rate, host sets of another channel count, block lengths
// from 0 up, callbacks that report short, negative or too large counts or
// leave garbage behind their count, non-finite samples, parameter values out
// of range, streams opened twice, closed early or not at all.
//
// Every call must restore the set's length and report its result, give
// finite samples and silence past the result and on channels without an
// engine, and never produce more than came in; a stream that has ended has
// given back exactly what came in. With a channel engine that only delays
// (first half of the inputs) the output must be the input, sample for
// sample; with the real engines (through the exported entry points) it must
// be finite.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/ITsfPreservedD.h"
#include "fuzz/fuzz_input.h"
#include "quenlith/quenlith_host.h"
#include "quenlith/quenlith_tree.h"
#include "plugin/input_scrub.h"
#include "plugin/stream_driver.h"
#include "settings/CSettings.h"

using quenlith::fuzz::FuzzInput;

namespace {

// A channel engine that delays by a fixed number of samples and checks how
// the driver configures and feeds it.
class DelayEngine final : public ITsfPreservedD {
public:
    explicit DelayEngine(unsigned delay) : line_(delay, 0.0f) {}
    void SetPitch(float factor) override {
        FUZZ_CHECK(step_ == 0 && factor >= 0.5f && factor <= 2.0f);
        ++step_;
    }
    int SetSampleRate(unsigned rate) override {
        FUZZ_CHECK(step_ == 1 && rate >= quenlith::kMinStreamRate && rate <= quenlith::kMaxStreamRate);
        ++step_;
        return 1024;
    }
    void SetTimbre(float factor) override {
        FUZZ_CHECK(step_ == 2 && factor >= 0.5f && factor <= 2.0f);
        ++step_;
    }
    void SetAdvancedTune(unsigned value) override {
        FUZZ_CHECK(step_ == 3 && value <= 100);
        ++step_;
    }
    int GetDefaultAdvancedTune() override { return 25; }
    int Process(const float* in, float* out, unsigned count) override {
        FUZZ_CHECK(step_ == 4);
        for (unsigned i = 0; i < count; ++i) {
            FUZZ_CHECK(std::isfinite(in[i]));
            const float sample = in[i];
            out[i] = line_[next_];
            line_[next_] = sample;
            next_ = (next_ + 1) % line_.size();
        }
        return 1;
    }

private:
    std::vector<float> line_;
    std::size_t next_ = 0;
    int step_ = 0;
};

class DelayFactory final : public quenlith::EngineFactory {
public:
    explicit DelayFactory(unsigned delay) : delay_(delay) {}
    ~DelayFactory() override { FUZZ_CHECK(live_ == 0); }
    CTsfMgr* Create(ITsfPreservedD** out) override {
        auto* engine = new DelayEngine(delay_);
        *out = engine;
        ++live_;
        return reinterpret_cast<CTsfMgr*>(engine);
    }
    unsigned Delay(CTsfMgr*) override { return delay_; }
    void Destroy(CTsfMgr* engine) noexcept override {
        delete reinterpret_cast<DelayEngine*>(engine);
        --live_;
    }

private:
    unsigned delay_;
    int live_ = 0;
};

// The host: its channel buffer set, its input and what it has seen.
struct Host {
    explicit Host(FuzzInput& input) : in(input) {}

    FuzzInput& in;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    ChannelBufferSet set{};
    unsigned channels = 0;

    float amplitude = 0.5f;
    bool nonFinite = false;  // sprinkle NaN and infinities into the input
    uint64_t position = 0;   // input samples handed out so far
    bool ended = false;      // the callback reported the end of the input
    std::vector<std::vector<float>> input;  // per channel, as the engines must see it (checked runs)

    void Resize(unsigned channelCount, uint32_t length) {
        channels = channelCount;
        buffers.assign(channelCount, std::vector<float>(length, 0.0f));
        pointers.resize(channelCount);
        for (unsigned c = 0; c < channelCount; ++c) pointers[c] = buffers[c].data();
        set.flag = 0x5A;
        set.channelsBegin = pointers.data();
        set.channelsEnd = pointers.data() + channelCount;
        set.channelsCapacityEnd = set.channelsEnd;
        set.length = length;
        set.produced = 0xDEAD;
        set.spare = 0xC0FFEE;
    }

    float Sample(unsigned c, uint64_t i) const {
        if (nonFinite && (i * 2654435761u + c) % 61 == 0)
            return (i & 1) ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        return amplitude * static_cast<float>(std::sin(0.05 * static_cast<double>(i) * (c + 1)) +
                                              0.3 * std::sin(0.71 * static_cast<double>(i)));
    }

    static int Callback(void* context, ChannelBufferSet* s) { return static_cast<Host*>(context)->Pull(*s); }

    int Pull(ChannelBufferSet& s) {
        FUZZ_CHECK(!ended);  // the driver never asks again after the end
        FUZZ_CHECK(s.channelsEnd - s.channelsBegin == static_cast<std::ptrdiff_t>(channels));
        const uint32_t length = s.length;
        const uint32_t behaviour = in.Below(10);
        int64_t result;
        uint32_t written;
        if (behaviour == 7 && length > 0) {  // the end of the input
            written = in.Below(length);
            result = written;
            ended = true;
        } else if (behaviour == 8) {  // a negative count is a full block
            written = length;
            result = -1 - static_cast<int64_t>(in.Below(3));
        } else if (behaviour == 9) {  // more than asked is a full block
            written = length;
            result = static_cast<int64_t>(length) + 1 + in.Below(1000);
        } else {
            written = length;
            result = length;
        }
        const bool garbage = in.Below(4) == 0;
        for (unsigned c = 0; c < channels; ++c) {
            float* buffer = s.channelsBegin[c];
            for (uint32_t i = 0; i < written; ++i) {
                const float v = Sample(c, position + i);
                buffer[i] = v;
                if (c < input.size()) input[c].push_back(std::isfinite(v) ? v : 0.0f);
            }
            if (garbage)  // the driver must not pass on what lies behind the count
                for (uint32_t i = written; i < length; ++i) buffer[i] = 1234.5f;
        }
        position += written;
        return static_cast<int>(result);
    }
};

struct Model {
    bool open = false;       // a stream with engines
    unsigned engines = 0;    // its channel count
    bool checked = false;    // the host's channel count has not changed since OpenStream
    bool neutral = false;    // pitch and timbre factors 1: output equals input
    uint64_t produced = 0;   // output samples so far
};

const uint32_t kRates[] = {0, 1, 7999, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 192001, 0xFFFFFFFFu};

QuenlithWaveFormat Format(FuzzInput& in) {
    QuenlithWaveFormat f{};
    f.wFormatTag = 3;
    f.nChannels = static_cast<uint16_t>(in.Below(16) == 0 ? in.U16() : in.Below(10));
    f.nSamplesPerSec = in.Below(8) == 0 ? in.U32() : kRates[in.Below(12)];
    f.wBitsPerSample = 32;
    return f;
}

int32_t Parameter(FuzzInput& in) {
    return in.Below(4) == 0 ? in.I32() : static_cast<int32_t>(in.Below(301)) - 150;
}

void RandomizeParameters(CSettings& s, FuzzInput& in) {
    s.Pitch = Parameter(in);
    s.Timbre = Parameter(in);
    s.Adv = Parameter(in);
    s.PitchOn = static_cast<int32_t>(in.Below(3)) - 1;
    s.TimbreOn = static_cast<int32_t>(in.Below(3)) - 1;
}

// The checks that hold after every ProcessStream call. `tolerance` 0 asks
// for the input exactly, a positive one for the input within it, a negative
// one for no comparison.
void CheckBlock(const Host& host, const Model& model, uint32_t length, int result, float tolerance) {
    FUZZ_CHECK(result >= 0 && static_cast<uint32_t>(result) <= length);
    FUZZ_CHECK(host.set.length == length && host.set.produced == static_cast<uint32_t>(result));
    FUZZ_CHECK(host.set.flag == 0x5A && host.set.spare == 0xC0FFEE);
    FUZZ_CHECK(host.set.channelsBegin == host.pointers.data());
    FUZZ_CHECK(host.set.channelsEnd == host.pointers.data() + host.channels);
    for (unsigned c = 0; c < host.channels; ++c) {
        const std::vector<float>& b = host.buffers[c];
        const bool hasEngine = model.open && c < model.engines;
        for (uint32_t i = 0; i < length; ++i) {
            FUZZ_CHECK(std::isfinite(b[i]));
            if (!hasEngine || i >= static_cast<uint32_t>(result)) FUZZ_CHECK(b[i] == 0.0f);
        }
        if (tolerance >= 0 && hasEngine && model.checked)
            for (int i = 0; i < result; ++i) {
                // What the engines see: the input within the driver's limit.
                const float seen = std::clamp(host.input[c][model.produced + i], -quenlith::kInputLimit,
                                              quenlith::kInputLimit);
                FUZZ_CHECK(std::fabs(b[i] - seen) <= tolerance);
            }
    }
}

void Run(FuzzInput& in) {
    const bool real = in.Below(4) == 0;
    DelayFactory factory(1 + in.Below(3000));
    Host host(in);
    // Up to 120 dB above full scale; far larger magnitudes are clamped by
    // the driver before the engines see them.
    static const float kAmplitudes[] = {0.0f, 1e-30f, 0.5f, 1.0f, 32768.0f, 1e6f};
    host.amplitude = kAmplitudes[in.Below(6)];
    host.nonFinite = in.Below(4) == 0;
    host.Resize(in.Below(10), 0);

    CSettings* settings = nullptr;
    std::unique_ptr<CSettings> ownSettings;
    if (real) {
        enXml tree;  // as a host hands its stored settings over
        for (const char16_t* key : {u"Pitch", u"Timbre", u"Adv", u"PitchOn", u"TimbreOn"})
            if (in.Bool()) tree.SetInt(key, Parameter(in));
        FUZZ_CHECK(InitializeXml(&tree, &settings) == 1 && settings != nullptr);
        FUZZ_CHECK(SetStreamCallBack(&Host::Callback, &host, settings) == 1);
    } else {
        ownSettings = std::make_unique<CSettings>();
        settings = ownSettings.get();
        RandomizeParameters(*settings, in);
        settings->streamCallBack = &Host::Callback;
        settings->callBackContext = &host;
    }

    Model model;
    uint64_t work = 0;  // samples times channels run through real engines
    for (int step = 0; step < 80 && !in.Empty(); ++step) {
        const uint32_t op = in.Below(16);
        if (op == 0) {
            const QuenlithWaveFormat format = Format(in);
            const int result = real ? OpenStream(settings, &format)
                                    : quenlith::OpenStreamWith(*settings, format, factory);
            FUZZ_CHECK(result == 0);
            model = Model{};
            model.open = format.nChannels >= 1 && format.nChannels <= 8 &&
                         format.nSamplesPerSec >= quenlith::kMinStreamRate &&
                         format.nSamplesPerSec <= quenlith::kMaxStreamRate;
            model.engines = model.open ? format.nChannels : 0;
            // With both factors 1 the engines are a pure delay, which the
            // driver's pre-roll and drain take out at every rate.
            model.neutral = model.open && (settings->PitchOn == 0 || settings->Pitch == 0) &&
                            (settings->TimbreOn == 0 || settings->Timbre == 0);
            model.checked = true;
            host.ended = false;
            host.position = 0;
            host.input.assign(std::min(host.channels, model.engines), std::vector<float>());
        } else if (op == 1) {
            FUZZ_CHECK((real ? CloseStream(settings) : quenlith::CloseStreamWith(*settings, factory)) == 1);
            model.open = false;
        } else if (op == 2) {
            host.Resize(in.Below(10), 0);
            model.checked = false;
        } else if (op == 3) {
            // Takes effect at the next OpenStream only.
            RandomizeParameters(*settings, in);
        } else {
            const uint32_t length = in.Below(16) == 0 ? in.Below(20000) : in.Below(4) == 0 ? in.Below(8) : in.Below(2049);
            if (real && (work += uint64_t(length + 30000) * std::max(1u, host.channels)) > 600000) break;
            host.Resize(host.channels, length);
            const int result = real ? ProcessStream(&host.set, settings)
                                    : quenlith::ProcessStreamWith(host.set, *settings);
            // The real engines at factors 1 pass the input on within a few
            // float steps of the signal's scale.
            const float tolerance = !real                            ? 0.0f
                                    : model.neutral && !host.nonFinite ? 1e-5f * std::max(1.0f, host.amplitude)
                                                                       : -1.0f;
            CheckBlock(host, model, length, result, tolerance);
            if (!model.open) {
                FUZZ_CHECK(result == 0);
                continue;
            }
            model.produced += static_cast<uint32_t>(result);
            FUZZ_CHECK(model.produced <= host.position);
            if (result == 0 && length > 0) FUZZ_CHECK(model.produced == host.position);  // ended
        }
    }

    if (real) {
        CloseStream(settings);
        Free(settings);
    } else {
        quenlith::CloseStreamWith(*settings, factory);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Run(in);
    return 0;
}
