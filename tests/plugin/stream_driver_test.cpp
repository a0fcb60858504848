// The stream driver with a fake host and fake channel engines: block-length
// arithmetic, pre-roll and drain, configuration of the engines, and the
// driver's own guards against formats, sets and samples it cannot serve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "engine/ITsfPreservedD.h"
#include "plugin/entry_guard.h"
#include "plugin/input_scrub.h"
#include "plugin/stream_driver.h"
#include "settings/CSettings.h"

using quenlith::CloseStreamWith;
using quenlith::EngineFactory;
using quenlith::OpenStreamWith;
using quenlith::ProcessStreamWith;

namespace {

// One recorded setter call. The argument is held as a double, so float and unsigned settings share
// one list, and a float widens to double without changing its value.
struct ConfigCall {
    std::string op;
    double value;
};

// A channel engine that delays its input by a fixed number of samples, so
// that a driver that hides exactly that latency gives back its input.
class FakeEngine final : public ITsfPreservedD {
public:
    explicit FakeEngine(unsigned delay) : line_(delay, 0.0f) {}  // sized once: Process allocates nothing

    // Every setter appends to the same list, so the list holds the order of the calls as well as
    // their values.
    void SetPitch(float factor) override { calls.push_back({"SetPitch", factor}); }
    void SetTimbre(float factor) override { calls.push_back({"SetTimbre", factor}); }
    int SetSampleRate(unsigned rate) override {
        // The cast is needed because braces refuse the narrowing of a run-time unsigned to double;
        // the float setters only widen.
        calls.push_back({"SetSampleRate", static_cast<double>(rate)});
        return 1320;
    }
    void SetAdvancedTune(unsigned value) override {
        calls.push_back({"SetAdvancedTune", static_cast<double>(value)});
    }
    int GetDefaultAdvancedTune() override { return 25; }
    // A circular delay line: each step gives out the oldest stored sample and puts the new one in
    // its slot. With a delay of 3 the first three outputs are the zeros the line was filled with,
    // and input sample 0 comes out as output 3.
    int Process(const float* in, float* out, unsigned count) override {
        processed += count;
        for (unsigned i = 0; i < count; ++i) {
            if (!std::isfinite(in[i])) sawNonFinite = true;
            if (in[i] != 0.0f) ++nonZeroIn;
            // The input is read before out[i] is written, so in and out may be the same buffer.
            const float sample = in[i];
            // A zero delay passes samples straight through. The code below would index an empty
            // line and take a remainder by zero.
            if (line_.empty()) {
                out[i] = sample;
                continue;
            }
            // The slot at next_ holds the oldest sample, so it has to be read before the new one
            // replaces it.
            out[i] = line_[next_];
            line_[next_] = sample;
            next_ = (next_ + 1) % line_.size();
        }
        return count > 0 ? 1 : 0;
    }

    std::vector<ConfigCall> calls;
    // Counts everything the driver feeds in, input and silence alike, so a test can tell how much
    // drain was added.
    unsigned long long processed = 0;
    unsigned long long nonZeroIn = 0;  // samples of input that were not silence
    bool sawNonFinite = false;

private:
    std::vector<float> line_;
    // Index of the oldest sample in line_, kept below its size by the remainder in Process. It
    // carries over between calls, so the delay does not depend on how the input is cut into
    // blocks.
    std::size_t next_ = 0;
};

// Creates FakeEngines and keeps account of them. The same object goes out twice, as the interface
// through out and as an opaque CTsfMgr pointer that Delay and Destroy cast back; nothing here may
// use that pointer as a real CTsfMgr.
class FakeFactory final : public EngineFactory {
public:
    explicit FakeFactory(int latency) : latency(latency) {}

    CTsfMgr* Create(ITsfPreservedD** out) override {
        // The throw comes before anything is counted or allocated. With failOnCreate at 3 the
        // third call throws while created is 2, so created stays the number of engines really
        // made.
        if (failOnCreate != 0 && created + 1 == failOnCreate) throw std::bad_alloc();
        auto* engine = new FakeEngine(static_cast<unsigned>(latency));
        if (live.empty()) firstOfStream = engine;  // a stream's engines are created after the old ones go
        ++created;
        engines.push_back(engine);
        live.insert(engine);
        *out = engine;
        // Casting back to FakeEngine* gives the original pointer, provided the driver hands this
        // value back unchanged.
        return reinterpret_cast<CTsfMgr*>(engine);
    }
    unsigned Delay(CTsfMgr* engine) override {
        // Counted before the possible throw, so failed queries are included.
        ++latencyQueries;
        EXPECT_EQ(reinterpret_cast<FakeEngine*>(engine), firstOfStream) << "delay of the first channel";
        if (failLatency) throw std::bad_alloc();
        return static_cast<unsigned>(latency);
    }
    // Takes the engine off the live set, blanks its entry in engines and then frees it. Tests must
    // therefore read an engine's records before they close the stream.
    void Destroy(CTsfMgr* engine) noexcept override {
        auto* fake = reinterpret_cast<FakeEngine*>(engine);
        EXPECT_EQ(live.erase(fake), 1u) << "destroyed twice or never created";
        // The entry is set to null, not erased, so the other engines keep their places in creation
        // order.
        for (auto& e : engines)
            if (e == fake) e = nullptr;
        delete fake;
        ++destroyed;
    }
    // Frees what is still live, for instance when a failed ASSERT leaves a test before it closes
    // the stream.
    ~FakeFactory() override {
        for (FakeEngine* e : live) delete e;
    }

    // Used both as the length of each engine's delay line and as the answer of Delay. The two must
    // agree, or hiding the reported latency would not give the input back.
    int latency;
    int failOnCreate = 0;  // 1-based number of the Create call that fails
    // Makes Delay throw, which fails an open after an engine has already been created.
    bool failLatency = false;
    // Running total that Destroy does not lower; the engines that exist now are in live.
    int created = 0;
    int destroyed = 0;
    int latencyQueries = 0;
    std::vector<FakeEngine*> engines;  // in creation order; null once destroyed
    std::set<FakeEngine*> live;
    // Set by Create whenever no engine is live, and compared in Delay with the engine the driver
    // asks about.
    FakeEngine* firstOfStream = nullptr;
};

// The host's side: its channel buffer set and the input it hands out.
struct FakeHost {
    // The set points into pointers, and pointers into storage, so the object must stay where it
    // is: a copy's set would still refer to the original's buffers.
    FakeHost(unsigned channelCount, unsigned blockLength) : storage(channelCount), pointers(channelCount) {
        for (unsigned c = 0; c < channelCount; ++c) {
            // A value other than zero, so host data wrongly fed to the engines as drain shows up
            // in nonZeroIn.
            storage[c].assign(blockLength, 0.25f);  // whatever the host had there
            pointers[c] = storage[c].data();
        }
        // Marker values. RunStream checks after each call that flag and spare are unchanged and
        // that produced has been overwritten with the result.
        set.flag = 0x5A;
        set.channelsBegin = pointers.data();
        set.channelsEnd = pointers.data() + pointers.size();
        set.channelsCapacityEnd = set.channelsEnd;
        set.length = blockLength;
        set.produced = 12345;
        set.spare = 0xC0FFEE;
    }

    // Input: sample i of channel c.
    static float Sample(unsigned c, unsigned i) { return static_cast<float>((c + 1) * 1000 + i % 977) * 1e-4f; }

    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    ChannelBufferSet set{};

    // Samples per channel the host has to give; position counts those already given and does not
    // pass it.
    unsigned inputLength = 0;
    unsigned position = 0;
    // What the callback returns for a full block instead of its length
    // (null: the length). The driver takes the count as unsigned, so more
    // than the block and any negative count both mean a full block.
    int (*fullBlockResult)(unsigned length) = nullptr;
    std::vector<unsigned> asked;     // length of each set the callback saw
    std::vector<bool> wasHostSet;    // whether it was the host's own set
    std::vector<unsigned> channelsSeen;
    std::vector<int> flagsSeen;
    std::vector<unsigned> returned;  // what the callback wrote each time
};

// The host's pull callback: records what it was asked, writes the next samples into every channel
// of the set and returns how many it wrote. It serves the driver's own pre-roll set and the host's
// set alike.
int HostPull(void* context, ChannelBufferSet* set) {
    auto& host = *static_cast<FakeHost*>(context);
    host.asked.push_back(set->length);
    host.wasHostSet.push_back(set == &host.set);
    host.channelsSeen.push_back(static_cast<unsigned>(set->channelsEnd - set->channelsBegin));
    host.flagsSeen.push_back(set->flag);
    // The remainder cannot wrap below zero, because position grows by at most what is left. Once
    // the input is used up, n is 0.
    const unsigned n = std::min(set->length, host.inputLength - host.position);
    for (unsigned c = 0; set->channelsBegin + c < set->channelsEnd; ++c)
        for (unsigned i = 0; i < n; ++i) set->channelsBegin[c][i] = FakeHost::Sample(c, host.position + i);
    host.position += n;
    // Records the true count, not the one reported below, so tests can compare it with asked even
    // when the callback misreports.
    host.returned.push_back(n);
    // Only a full block is misreported; a short count has to stay true because it marks the end of
    // the input. With MoreThanTheBlock a full block of 16 is reported as 23.
    return host.fullBlockResult != nullptr && n == set->length ? host.fullBlockResult(n) : static_cast<int>(n);
}

// Registers the fake host's pull callback on the instance.
void Connect(CSettings& settings, FakeHost& host) {
    // Only the address of the host is stored, so the host must outlive any processing with these
    // settings.
    settings.streamCallBack = &HostPull;
    settings.callBackContext = &host;
}

QuenlithWaveFormat Format(unsigned channels, unsigned rate) {
    // The braces zero every field that is not set below.
    QuenlithWaveFormat f{};
    f.wFormatTag = 3;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = rate;
    return f;
}

// Runs a whole stream: returns each call's result (up to and including the
// first 0 after the input ended) and appends the output per channel. Checks
// length and produced after every call.
std::vector<int> RunStream(CSettings& settings, FakeHost& host,
                           std::vector<std::vector<float>>* output = nullptr) {
    std::vector<int> results;
    const unsigned blockLength = host.set.length;
    // The bound makes a driver that never returns 0 end in failed checks instead of an endless
    // loop.
    for (int call = 0; call < 100000; ++call) {
        const int r = ProcessStreamWith(host.set, settings);
        // A length left changed would alter the size of the next request, since the same set is
        // passed in again.
        EXPECT_EQ(host.set.length, blockLength) << "call " << call;
        EXPECT_EQ(host.set.produced, static_cast<uint32_t>(r)) << "call " << call;
        EXPECT_EQ(host.set.flag, 0x5A);
        EXPECT_EQ(host.set.spare, 0xC0FFEEu);
        results.push_back(r);
        if (output) {
            // Also done on a call that returns 0, so an empty input still yields one empty vector
            // per channel and callers may index output by channel.
            output->resize(host.storage.size());
            for (std::size_t c = 0; c < host.storage.size(); ++c)
                (*output)[c].insert((*output)[c].end(), host.storage[c].begin(), host.storage[c].begin() + r);
        }
        // Leaves after the result is stored, so the closing 0 is part of the list that Blocks
        // describes.
        if (r == 0) break;
    }
    return results;
}

// The expected results: the input split into blocks, then 0.
std::vector<int> Blocks(unsigned total, unsigned blockLength) {
    // For 1000 samples in blocks of 16 this gives 62 times 16, then 8, then 0. An empty input
    // gives only the 0, and a length that divides evenly adds no short block.
    std::vector<int> out(total / blockLength, static_cast<int>(blockLength));
    if (total % blockLength) out.push_back(static_cast<int>(total % blockLength));
    out.push_back(0);
    return out;
}

// Latency, input and block are counted in samples per channel. A null fullBlockResult means the
// callback reports its true counts.
struct StreamCase {
    const char* name;
    unsigned latency;
    unsigned input;
    unsigned block;
    int (*fullBlockResult)(unsigned length);
};

int MoreThanTheBlock(unsigned length) { return static_cast<int>(length) + 7; }
// As unsigned this is 4294967295, and INT_MIN becomes 2147483648; both lie above any block length
// used here.
int MinusOne(unsigned) { return -1; }
int MostNegative(unsigned) { return std::numeric_limits<int>::min(); }

}  // namespace

TEST(StreamDriver, OutputMatchesInputLengthAndContentForEveryBlockArithmetic) {
    // The first row shows how the pieces meet: the pre-roll takes 7 of 1000 samples, 62 full pulls
    // take 992, and the last pull gets 1. That sample and 7 of drain make the final block of 8.
    const StreamCase cases[] = {
        {"long input, latency below the block", 7, 1000, 16, nullptr},
        {"input ends on a block boundary after the pre-roll", 7, 7 + 6 * 16, 16, nullptr},
        {"latency spans several blocks", 300, 1000, 64, nullptr},
        {"input exactly one latency long", 5, 5, 8, nullptr},
        {"input shorter than the latency", 20, 13, 8, nullptr},
        {"input shorter than the latency and the block", 20, 3, 8, nullptr},
        {"empty input", 20, 0, 8, nullptr},
        {"block of one sample", 3, 50, 1, nullptr},
        {"callback reports more than the block", 7, 200, 16, MoreThanTheBlock},
        {"callback reports -1 for a full block", 7, 200, 16, MinusOne},
        {"callback reports INT_MIN for a full block", 300, 1000, 64, MostNegative},
        {"zero latency", 0, 40, 16, nullptr},
    };
    for (const StreamCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeFactory factory(static_cast<int>(tc.latency));
        FakeHost host(2, tc.block);
        host.inputLength = tc.input;
        host.fullBlockResult = tc.fullBlockResult;
        CSettings settings;
        Connect(settings, host);
        EXPECT_EQ(OpenStreamWith(settings, Format(2, 44100), factory), 0);

        std::vector<std::vector<float>> output;
        // The expected results depend on input and block alone; the latency must not show in them.
        EXPECT_EQ(RunStream(settings, host, &output), Blocks(tc.input, tc.block));
        // Pre-roll and drain hide the engines' delay exactly.
        for (unsigned c = 0; c < 2; ++c) {
            // An ASSERT, because the loop below indexes up to the input length.
            ASSERT_EQ(output[c].size(), tc.input);
            for (unsigned i = 0; i < tc.input; ++i) ASSERT_EQ(output[c][i], FakeHost::Sample(c, i)) << c << " " << i;
        }
        // Every engine saw the input plus one latency of silence, or less
        // when the input was shorter than the latency; the drain is silence
        // whatever the host's buffers held.
        for (FakeEngine* e : factory.engines) {
            // With 1000 samples and a latency of 7 this is 1007. The same sum is asked for short
            // inputs: 13 samples and a latency of 20 make 33.
            EXPECT_EQ(e->processed, tc.input + tc.latency);
            // The smallest value Sample gives is 0.1, so each input sample counts as non-zero and
            // each extra one would be host data leaking into the drain.
            EXPECT_EQ(e->nonZeroIn, tc.input);
        }
        // The callback is never asked again after a short count.
        ASSERT_FALSE(host.returned.empty());
        // Each pull but the last must have been filled completely. Writing k + 1 on the left
        // avoids subtracting from an unsigned size.
        for (std::size_t k = 0; k + 1 < host.returned.size(); ++k)
            EXPECT_EQ(host.returned[k], host.asked[k]) << "callback after the end, call " << k;
        // The last pull must be short, even if the input ends on a block boundary; then it returns
        // 0.
        EXPECT_LT(host.returned.back(), host.asked.back());
        EXPECT_EQ(host.position, tc.input);
        // After the end: 0 for ever, without asking the host.
        const std::size_t callbacks = host.asked.size();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);
        EXPECT_EQ(host.asked.size(), callbacks);
        // Two channels and a whole stream, yet the latency is asked for only once.
        EXPECT_EQ(factory.latencyQueries, 1);
        CloseStreamWith(settings, factory);
    }
}

TEST(StreamDriver, FirstCallPreRollsWithItsOwnSetOfOneLatency) {
    // The latency is more than five blocks of 1024, so the pre-roll could not fit into the host's
    // own buffers.
    FakeFactory factory(5496);
    FakeHost host(3, 1024);
    host.inputLength = 20000;
    CSettings settings;
    Connect(settings, host);
    OpenStreamWith(settings, Format(3, 44100), factory);
    // One call makes two pulls: 5496 samples to fill the engines' delay, then the 1024 that push
    // out the first audible block.
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 1024);
    ASSERT_EQ(host.asked.size(), 2u);
    EXPECT_EQ(host.asked[0], 5496u);
    EXPECT_FALSE(host.wasHostSet[0]);
    EXPECT_EQ(host.channelsSeen[0], 3u);
    // The driver's own set does not carry over the host's flag of 0x5A.
    EXPECT_EQ(host.flagsSeen[0], 0);
    EXPECT_EQ(host.asked[1], 1024u);
    EXPECT_TRUE(host.wasHostSet[1]);
    CloseStreamWith(settings, factory);
}

TEST(StreamDriver, InputShorterThanTheLatencyCallsTheHostOnce) {
    FakeFactory factory(100);
    FakeHost host(1, 16);
    host.inputLength = 40;
    CSettings settings;
    Connect(settings, host);
    OpenStreamWith(settings, Format(1, 48000), factory);
    EXPECT_EQ(RunStream(settings, host), (std::vector<int>{16, 16, 8, 0}));
    // The pre-roll gets 40 of the 100 samples asked for, which already ends the input. The 16, 16
    // and 8 samples of output therefore come without another pull.
    EXPECT_EQ(host.asked, (std::vector<unsigned>{100}));
    CloseStreamWith(settings, factory);
}

TEST(StreamDriver, InputEndingOnABlockBoundaryIsDrainedByTheNextCall) {
    FakeFactory factory(10);
    FakeHost host(1, 32);
    host.inputLength = 10 + 32;  // the pre-roll, then one full block
    CSettings settings;
    Connect(settings, host);
    OpenStreamWith(settings, Format(1, 44100), factory);
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 32);
    // The input is used up, but the engine still holds the last 10 samples; silence pushes them
    // out.
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 10);  // callback returned 0
    EXPECT_EQ(host.asked, (std::vector<unsigned>{10, 32, 32}));
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);
    CloseStreamWith(settings, factory);
}

TEST(StreamDriver, EnginesAreConfiguredInOrderWithClampedFactors) {
    struct Case {
        int pitch, timbre, adv, pitchOn, timbreOn;
        double pitchFactor, timbreFactor, advancedTune;
    };
    // Both sliders map the same way: 1 + v/100 above zero and 1 + v/200 below. So 1 gives 1.01, -1
    // gives 0.995 and -50 gives 0.75. Values are first held to -100..100, which turns 300 into 2.0
    // and -250 into 0.5; Advanced Tune is held to 0..100. A switch that is off gives 1.0 whatever
    // its slider says.
    const Case cases[] = {
        {-100, 100, 60, 1, 1, 0.5, 2.0, 60},
        {100, 0, 25, 0, 1, 1.0, 1.0, 25},  // pitch switched off
        {-50, 50, 0, 1, 0, 0.75, 1.0, 0},  // timbre switched off
        {-1, 1, 100, 1, 1, static_cast<float>(0.995), static_cast<float>(1.01), 100},
        {300, -250, 150, 1, 1, 2.0, 0.5, 100},  // out of the slider ranges
        {-300, 250, -5, 1, 1, 0.5, 2.0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.pitch << " " << tc.timbre << " " << tc.adv);
        FakeFactory factory(10);
        CSettings settings;
        settings.Pitch = tc.pitch;
        settings.Timbre = tc.timbre;
        settings.Adv = tc.adv;
        settings.PitchOn = tc.pitchOn;
        settings.TimbreOn = tc.timbreOn;
        EXPECT_EQ(OpenStreamWith(settings, Format(2, 22050), factory), 0);
        ASSERT_EQ(factory.created, 2);
        for (FakeEngine* e : factory.engines) {
            // Exactly one call of each setter, in this order: pitch, sample rate, timbre, advanced
            // tune.
            ASSERT_EQ(e->calls.size(), 4u);
            EXPECT_EQ(e->calls[0].op, "SetPitch");
            // The engine received a float, so the expected value is rounded to float before the
            // comparison.
            EXPECT_EQ(e->calls[0].value, static_cast<float>(tc.pitchFactor));
            EXPECT_EQ(e->calls[1].op, "SetSampleRate");
            EXPECT_EQ(e->calls[1].value, 22050);
            EXPECT_EQ(e->calls[2].op, "SetTimbre");
            EXPECT_EQ(e->calls[2].value, static_cast<float>(tc.timbreFactor));
            EXPECT_EQ(e->calls[3].op, "SetAdvancedTune");
            EXPECT_EQ(e->calls[3].value, tc.advancedTune);
        }
        // The instance keeps the values it held.
        EXPECT_EQ(settings.Pitch, tc.pitch);
        EXPECT_EQ(settings.Timbre, tc.timbre);
        EXPECT_EQ(settings.Adv, tc.adv);
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            // Engines fill the slots from 0 upward, and the slots past the stream's channels stay
            // null in both arrays.
            EXPECT_EQ(settings.stream.engines[c] != nullptr, c < 2) << c;
            EXPECT_EQ(settings.stream.interfaces[c] != nullptr, c < 2) << c;
        }
        EXPECT_EQ(CloseStreamWith(settings, factory), 1);
        EXPECT_EQ(factory.destroyed, 2);
        // Closing must clear the slots, or a later open or close could destroy the same engines
        // again.
        for (int c = 0; c < MAX_CHANNELS; ++c) EXPECT_EQ(settings.stream.engines[c], nullptr);
    }
}

TEST(StreamDriver, FactorsGivenReplaceTheSlidersAndSwitches) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float pitch, timbre;
        float expectedPitch, expectedTimbre;
    };
    const Case cases[] = {
        {1.18920712f, 0.94387431f, 1.18920712f, 0.94387431f},  // +3 and -1 semitones
        {0.5f, 2.0f, 0.5f, 2.0f},
        {3.0f, 0.25f, 2.0f, 0.5f},  // held within the engines' range
        {nan, nan, 1.0f, 1.0f},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.pitch << " " << tc.timbre);
        FakeFactory factory(10);
        CSettings settings;
        // If the sliders counted, the factors would be 1.5 and 0.75; if the switches counted, both
        // would be 1.0. Neither pair matches the expected values below.
        settings.Pitch = 50;  // neither these values nor the switches count
        settings.Timbre = -50;
        settings.PitchOn = 0;
        settings.TimbreOn = 0;
        settings.Adv = 70;
        EXPECT_EQ(quenlith::OpenStreamWithFactors(settings, Format(1, 44100), factory, {tc.pitch, tc.timbre}), 0);
        ASSERT_EQ(factory.created, 1);
        // A reference into the engine, valid only until CloseStreamWith below destroys it.
        const std::vector<ConfigCall>& calls = factory.engines[0]->calls;
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].value, tc.expectedPitch);
        EXPECT_EQ(calls[2].value, tc.expectedTimbre);
        // Advanced Tune is not among the factors passed in and still comes from the instance.
        EXPECT_EQ(calls[3].value, 70);
        CloseStreamWith(settings, factory);
    }
    // The slider route is the same call with the instance's factors.
    CSettings settings;
    settings.Pitch = 19;
    settings.Timbre = -40;
    // 19 becomes 1 + 19/100 = 1.19, and -40 becomes 1 - 40/200 = 0.8.
    const quenlith::EngineFactors f = quenlith::FactorsOf(settings);
    EXPECT_EQ(f.pitch, static_cast<float>(1.19));
    EXPECT_EQ(f.timbre, static_cast<float>(0.8));
    settings.PitchOn = 0;
    EXPECT_EQ(quenlith::FactorsOf(settings).pitch, 1.0f);
}

TEST(StreamDriver, AppliedFactorsFollowTheEnginesWholeSampleLengths) {
    // Worked rows: pitch 1.5 gives floor(2048 / 6) = 341, cut to 340, so 512/340. At 22.05 kHz,
    // floor(1024 / 6) = 170 is cut to 168. Pitch 0.8408964 gives floor(1109.98) = 1109 of 1320.
    // Timbre 1.3 gives floor(960 / 1.3) = 738, and timbre 0.77 gives floor(739.2) = 739.
    struct Case {
        float pitch, timbre;
        unsigned adv, rate;
        double pitchApplied, timbreApplied;
    };
    // Vocoder (pitch above 1): b/4 over the analysis hop floor(b / 4p),
    // cut to a multiple of 4 (b = 2048 at 44.1 kHz, 1024 at 22.05 kHz).
    // Splice path: floor(p N) / N with N = 1320 at 44.1 kHz. Timbre at
    // 44.1 kHz, Advanced Tune 25: the envelope's 960 bins above bin 64.
    const Case cases[] = {
        {1.5f, 1.0f, 25, 44100, 512.0 / 340, 1.0},
        {2.0f, 1.0f, 25, 44100, 2.0, 1.0},
        {1.18920712f, 1.0f, 25, 44100, 512.0 / 428, 1.0},  // +3 semitones: +310.2 cents
        {1.5f, 1.0f, 25, 22050, 256.0 / 168, 1.0},
        {0.75f, 1.0f, 25, 44100, 0.75, 1.0},
        {0.8408964f, 1.0f, 25, 44100, 1109.0 / 1320, 1.0},  // -3 semitones
        {1.0f, 2.0f, 25, 44100, 1.0, 2.0},
        {1.0f, 1.3f, 25, 44100, 1.0, 960.0 / 738},
        {1.0f, 0.77f, 25, 44100, 1.0, 739.0 / 960},
        {1.0f, 1.005f, 25, 44100, 1.0, 1.0},  // within 0.01 of 1: the formants stay
        {1.0f, 0.995f, 25, 44100, 1.0, 1.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.pitch << " " << tc.timbre << " at " << tc.rate);
        // Worked out from the factors, Advanced Tune and rate alone; no engine or open stream is
        // needed.
        const quenlith::EngineFactors applied = quenlith::AppliedFactors({tc.pitch, tc.timbre}, tc.adv, tc.rate);
        EXPECT_EQ(applied.pitch, static_cast<float>(tc.pitchApplied));
        EXPECT_EQ(applied.timbre, static_cast<float>(tc.timbreApplied));
    }
}

TEST(StreamDriver, FormatsItCannotServeOpenNoStreamAndGiveSilence) {
    const QuenlithWaveFormat formats[] = {Format(0, 44100), Format(9, 44100), Format(65535, 44100),
                                          Format(2, 0), Format(2, 7999), Format(2, 192001),
                                          Format(1, 0xFFFFFFFFu)};
    for (const QuenlithWaveFormat& format : formats) {
        // Copied to locals because the stream operator takes references, which cannot bind to
        // packed fields.
        const unsigned channels = format.nChannels, rate = format.nSamplesPerSec;  // packed fields
        SCOPED_TRACE(testing::Message() << channels << " channels at " << rate);
        FakeFactory factory(10);
        FakeHost host(2, 64);
        host.inputLength = 1000;
        // Filled with sound, so the zeros found below must have been written by the driver. The
        // size is unchanged, so the buffers stay in place and the set's pointers remain valid.
        for (auto& channel : host.storage) channel.assign(64, 1.0f);
        CSettings settings;
        Connect(settings, host);
        // A refused format also returns 0, so the result does not tell a caller whether a stream
        // is open.
        EXPECT_EQ(OpenStreamWith(settings, format, factory), 0);
        EXPECT_EQ(factory.created, 0);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);
            EXPECT_EQ(host.set.produced, 0u);
            EXPECT_EQ(host.set.length, 64u);
            for (auto& channel : host.storage)
                for (float s : channel) ASSERT_EQ(s, 0.0f);
        }
        // The host had 1000 samples ready, but without a stream it must not be asked, or that
        // input would be lost.
        EXPECT_TRUE(host.asked.empty());
        // Closing when nothing is open still returns 1.
        EXPECT_EQ(CloseStreamWith(settings, factory), 1);
    }
}

TEST(StreamDriver, ProcessWithoutAnOpenStreamGivesSilence) {
    FakeFactory factory(10);
    FakeHost host(1, 32);
    host.storage[0].assign(32, 0.5f);
    host.inputLength = 100;
    CSettings settings;
    Connect(settings, host);
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);  // never opened
    EXPECT_EQ(host.set.produced, 0u);
    // The buffer held 0.5 before, so the driver clears it rather than just reporting 0 samples.
    EXPECT_EQ(host.storage[0], std::vector<float>(32, 0.0f));
    OpenStreamWith(settings, Format(1, 44100), factory);
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 32);
    EXPECT_EQ(CloseStreamWith(settings, factory), 1);
    // The callback is still registered and has input left; closing the stream alone is what stops
    // the output.
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);  // closed
    EXPECT_EQ(factory.created, 1);
}

TEST(StreamDriver, ReopeningWithoutCloseReleasesTheOldEngines) {
    FakeFactory factory(10);
    CSettings settings;
    OpenStreamWith(settings, Format(4, 44100), factory);
    FakeHost host(4, 16);
    host.inputLength = 100;
    Connect(settings, host);
    // Running to the end leaves the stream's progress flags set, which the second open has to
    // clear.
    RunStream(settings, host);
    ASSERT_TRUE(settings.stream.primed);
    OpenStreamWith(settings, Format(2, 44100), factory);
    EXPECT_EQ(factory.destroyed, 4);
    EXPECT_EQ(factory.live.size(), 2u);
    // A primed flag left over would skip the new stream's pre-roll, and inputEnded would end it
    // before the host was asked.
    EXPECT_FALSE(settings.stream.primed);
    EXPECT_FALSE(settings.stream.inputEnded);
    // A refused format also releases what was open.
    OpenStreamWith(settings, Format(0, 44100), factory);
    EXPECT_TRUE(factory.live.empty());
    CloseStreamWith(settings, factory);
    // Six engines were created in all, four and then two, and each was destroyed once. The last
    // close finds nothing left to destroy.
    EXPECT_EQ(factory.destroyed, factory.created);
}

TEST(StreamDriver, ChannelsBeyondTheEnginesAreSilent) {
    FakeFactory factory(5);
    FakeHost host(3, 16);  // the host hands three channels to a two-channel stream
    host.inputLength = 200;
    CSettings settings;
    Connect(settings, host);
    OpenStreamWith(settings, Format(2, 44100), factory);
    std::vector<std::vector<float>> output;
    EXPECT_EQ(RunStream(settings, host, &output), Blocks(200, 16));
    for (unsigned i = 0; i < 200; ++i) {
        ASSERT_EQ(output[0][i], FakeHost::Sample(0, i));
        ASSERT_EQ(output[1][i], FakeHost::Sample(1, i));
        // The callback writes samples into the third channel too, so the driver has to overwrite
        // them with silence, as no engine does.
        ASSERT_EQ(output[2][i], 0.0f);
    }
    EXPECT_EQ(host.channelsSeen.front(), 3u);  // the pre-roll set mirrors the host's
    CloseStreamWith(settings, factory);
}

namespace {
struct PoisonHost {
    std::vector<float> input;
    std::size_t position = 0;
};

// Serves a single channel from a prepared list of samples and fills the rest of the block with
// NaN.
int PoisonPull(void* context, ChannelBufferSet* set) {
    auto& host = *static_cast<PoisonHost*>(context);
    // The minimum is taken as size_t; it cannot exceed the set's length, so the cast back loses
    // nothing.
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(set->length, host.input.size() - host.position));
    for (unsigned i = 0; i < n; ++i) set->channelsBegin[0][i] = host.input[host.position + i];
    // Garbage past the count must not reach the engines as drain.
    for (unsigned i = n; i < set->length; ++i) set->channelsBegin[0][i] = std::numeric_limits<float>::quiet_NaN();
    host.position += n;
    return static_cast<int>(n);
}
}  // namespace

TEST(StreamDriver, NonFiniteInputBecomesSilenceAndHugeInputIsLimited) {
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    const float limit = quenlith::kInputLimit;
    // Each row replaces the input sample at one index and gives the output expected there.
    // Non-finite values become 0, finite ones beyond the limit are cut to it with their sign kept,
    // and the limit itself passes unchanged.
    struct Poison {
        std::size_t at;  // in the pre-roll (< 8), mid-stream, the last sample
        float in, out;
    } poisoned[] = {
        {2, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {50, inf, 0.0f},
        {51, -inf, 0.0f},
        {99, std::numeric_limits<float>::signaling_NaN(), 0.0f},
        {3, 1e30f, limit},
        {60, -big, -limit},
        {61, big, limit},
        {62, std::nextafter(limit, big), limit},
        {63, -limit, -limit},
        {64, 32768.0f, 32768.0f},  // integer-scaled 16-bit full scale passes
        {65, -0.0f, -0.0f},
        {66, 1e-40f, 1e-40f},  // subnormals pass too
    };
    FakeFactory factory(8);
    PoisonHost host;
    // The values 1 to 100 are all different and not zero, so a sample that is lost or shifted
    // shows up.
    for (int i = 0; i < 100; ++i) host.input.push_back(static_cast<float>(i + 1));
    std::vector<float> expected = host.input;
    for (const Poison& p : poisoned) {
        host.input[p.at] = p.in;
        expected[p.at] = p.out;
    }
    // Supplies only the buffers and the set; the input comes from PoisonHost.
    FakeHost sink(1, 16);
    CSettings settings;
    settings.streamCallBack = &PoisonPull;
    settings.callBackContext = &host;
    OpenStreamWith(settings, Format(1, 44100), factory);
    std::vector<std::vector<float>> output;
    // After the pre-roll of 8, 92 samples remain: five full pulls and one of 12. That last pull
    // leaves 4 NaN values behind its count.
    EXPECT_EQ(RunStream(settings, sink, &output), Blocks(100, 16));
    EXPECT_FALSE(factory.engines[0]->sawNonFinite);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(output[0][i], expected[i]) << i;
        // Plain comparison treats -0.0 and 0.0 as equal, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(output[0][i]), std::signbit(expected[i])) << i;
    }
    CloseStreamWith(settings, factory);
}

// The scrub on its own, in place and into a copy, over every count up to a
// few vector widths and every starting offset, so that both the vector loop
// and its scalar rest see each kind of sample.
TEST(InputScrub, EveryPositionOfEveryLengthIsScrubbed) {
    const float limit = quenlith::kInputLimit;
    const float inf = std::numeric_limits<float>::infinity();
    const float in[] = {0.5f, std::numeric_limits<float>::quiet_NaN(), -1e30f, inf, -0.25f, -inf, 2e6f, -limit,
                        std::numeric_limits<float>::max(), 1.0f, -std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::signaling_NaN(), 32767.0f, -7e37f, 0.0f, limit, -3.0f};
    // Matches in position by position; only NaN, infinities and values beyond the limit differ.
    const float out[] = {0.5f, 0.0f, -limit, 0.0f, -0.25f, 0.0f, limit, -limit, limit, 1.0f,
                         -std::numeric_limits<float>::denorm_min(), 0.0f, 32767.0f, -limit, 0.0f, limit, -3.0f};
    // There are 17 samples, so even the full run is no multiple of a vector width of 4, 8 or 16
    // and leaves a scalar rest.
    constexpr std::size_t kCount = sizeof in / sizeof in[0];
    for (std::size_t offset = 0; offset < kCount; ++offset) {
        for (std::size_t length = 0; offset + length <= kCount; ++length) {
            // Fresh copies for each run. The target of the copy also starts with the raw input, so
            // a write outside the range can be seen.
            std::vector<float> buffer(in, in + kCount), source(in, in + kCount), copy(in, in + kCount);
            quenlith::ScrubInput(buffer.data() + offset, static_cast<uint32_t>(length));
            quenlith::ScrubInto(source.data() + offset, copy.data() + offset, static_cast<uint32_t>(length));
            for (std::size_t i = 0; i < kCount; ++i) {
                const bool inside = i >= offset && i < offset + length;
                // Outside the range the raw input must still be there, including its NaN and
                // infinite values.
                const float expected = inside ? out[i] : in[i];
                for (const float got : {buffer[i], copy[i]}) {
                    // A NaN does not equal even itself, so an untouched one has to be tested for
                    // by kind.
                    if (std::isnan(expected)) ASSERT_TRUE(std::isnan(got)) << offset << "+" << length << " at " << i;
                    else ASSERT_EQ(got, expected) << offset << "+" << length << " at " << i;
                    ASSERT_EQ(std::signbit(got), std::signbit(expected)) << offset << "+" << length << " at " << i;
                }
            }
            // Compared as bytes, because the source contains NaN values that an ordinary
            // comparison would report as different.
            ASSERT_EQ(std::memcmp(source.data(), in, sizeof in), 0) << "the copy's source changed";
        }
    }
}

TEST(StreamDriver, NullCallbackIsAnEmptyInput) {
    FakeFactory factory(8);
    FakeHost host(2, 16);
    CSettings settings;  // no callback registered
    OpenStreamWith(settings, Format(2, 44100), factory);
    // The latency of 8 must not turn into 8 samples of output when there was no input.
    EXPECT_EQ(RunStream(settings, host), (std::vector<int>{0}));
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);
    CloseStreamWith(settings, factory);
}

TEST(StreamDriver, EngineCreationFailureLeavesNoEnginesAndNoLeak) {
    FakeFactory factory(8);
    // Two of the four engines exist when the third creation throws, so the driver has something to
    // undo.
    factory.failOnCreate = 3;
    CSettings settings;
    const int result = quenlith::GuardedEntry(-1, [&] { return OpenStreamWith(settings, Format(4, 44100), factory); });
    EXPECT_EQ(result, -1);  // the exception reached the guard
    EXPECT_EQ(factory.created, 2);
    EXPECT_EQ(factory.destroyed, 2);
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        // Pointers left here would refer to engines already destroyed.
        EXPECT_EQ(settings.stream.engines[c], nullptr);
        EXPECT_EQ(settings.stream.interfaces[c], nullptr);
    }
    FakeHost host(4, 16);
    host.inputLength = 100;
    Connect(settings, host);
    // The failed open counts as no stream: the result is 0, and the 100 samples waiting in the
    // host are not touched.
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);
    EXPECT_TRUE(host.asked.empty());
}

TEST(StreamDriver, FailureToSizeThePreRollOpensNoStream) {
    FakeFactory factory(8);
    FakeHost host(1, 16);
    host.inputLength = 64;
    CSettings settings;
    Connect(settings, host);
    factory.failLatency = true;
    // Delay throws once the engine exists, so the driver must destroy it before it lets the
    // exception through.
    EXPECT_EQ(quenlith::GuardedEntry(-1, [&] { return OpenStreamWith(settings, Format(1, 44100), factory); }), -1);
    EXPECT_TRUE(factory.live.empty());
    EXPECT_EQ(ProcessStreamWith(host.set, settings), 0);
    EXPECT_EQ(host.set.length, 16u);
    EXPECT_TRUE(host.asked.empty());
    factory.failLatency = false;
    OpenStreamWith(settings, Format(1, 44100), factory);
    // The same instance opens normally after the failure, and all 64 samples arrive because the
    // failed attempt took none of them.
    EXPECT_EQ(RunStream(settings, host), Blocks(64, 16));
    CloseStreamWith(settings, factory);
}

TEST(StreamDriver, OnlyOpeningAllocates) {
    FakeFactory factory(500);
    FakeHost host(3, 256);  // one channel more than the stream: it shares the spare pre-roll run
    host.inputLength = 100000;
    // The callback's records must not grow while allocations are counted. The stream makes 390
    // pulls: one of 500 samples, 388 full ones of 256 and a last one of 172.
    host.asked.reserve(1000);
    host.wasHostSet.reserve(1000);
    host.channelsSeen.reserve(1000);
    host.flagsSeen.reserve(1000);
    host.returned.reserve(1000);
    CSettings settings;
    Connect(settings, host);
    std::size_t before = quenlith::test::AllocationCount();
    OpenStreamWith(settings, Format(2, 44100), factory);
    EXPECT_GT(quenlith::test::AllocationCount(), before);  // the engines and the pre-roll
    before = quenlith::test::AllocationCount();
    int total = 0;
    // Written out here because RunStream collects its results in a vector, and that would
    // allocate.
    for (int r; (r = ProcessStreamWith(host.set, settings)) > 0;) total += r;
    EXPECT_EQ(quenlith::test::AllocationCount(), before);
    // Shows that the whole stream ran, pre-roll and drain included, before the count of
    // allocations is taken to mean anything.
    EXPECT_EQ(total, 100000);
    EXPECT_EQ(host.asked.size(), host.returned.size());
    EXPECT_EQ(host.channelsSeen.front(), 3u);
    CloseStreamWith(settings, factory);
}
