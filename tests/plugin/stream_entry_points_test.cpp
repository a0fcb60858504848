// OpenStream, ProcessStream and CloseStream as a host calls them, with the
// real channel engines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quenlith/quenlith_host.h"
#include "settings/CSettings.h"

namespace {

// Drives the stream calls the way a host does and checks the output against input that can be
// recomputed from a sample index. An Instance owns the settings, a Host or SignalHost supplies
// samples through a callback, and ProcessStream fills the Host's buffers and returns how many
// samples are ready. The tests change the settings first, then set the callback, open the stream
// and call ProcessStream, mostly until it returns 0. The set in a Host points into that Host's own
// vectors, so a Host must not be copied or its buffers resized while in use.
struct Host {
    Host(unsigned channels, unsigned block) : buffers(channels, std::vector<float>(block)), pointers(channels) {
        for (unsigned c = 0; c < channels; ++c) pointers[c] = buffers[c].data();
        set.channelsBegin = pointers.data();
        set.channelsEnd = pointers.data() + channels;
        set.channelsCapacityEnd = set.channelsEnd;
        set.length = block;
    }
    // Adds a slow sine that differs per channel to a faster one shared by all, so swapped channels
    // and shifts in time both show. The value depends on channel and index alone, which lets a
    // test recompute the expected sample instead of storing the input. The peak stays within 0.4.
    static float Input(unsigned c, std::size_t i) {
        return 0.3f * static_cast<float>(std::sin(0.01 * (c + 1) * i)) + 0.1f * static_cast<float>(std::sin(0.37 * i));
    }

    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    ChannelBufferSet set{};
    std::size_t inputLength = 0;
    std::size_t position = 0;
    // Length of each request Pull received, in call order.
    std::vector<unsigned> asked;
};

// Fills the set from Host::Input and moves position on, so requests of different lengths still
// form one unbroken signal. Samples past the returned count are left as they were.
int Pull(void* context, ChannelBufferSet* set) {
    auto& host = *static_cast<Host*>(context);
    host.asked.push_back(set->length);
    // Position grows by n alone and so cannot pass inputLength, which keeps the unsigned
    // subtraction from wrapping. With 15000 samples, position 14900 and a request for 1024, n is
    // 100; the next request gets 0.
    const std::size_t n = std::min<std::size_t>(set->length, host.inputLength - host.position);
    for (unsigned c = 0; set->channelsBegin + c < set->channelsEnd; ++c)
        for (std::size_t i = 0; i < n; ++i) set->channelsBegin[c][i] = Host::Input(c, host.position + i);
    host.position += n;
    return static_cast<int>(n);
}

struct Format {
    Format(unsigned channels, unsigned rate) {
        f.wFormatTag = 3;
        f.nChannels = static_cast<uint16_t>(channels);
        f.nSamplesPerSec = rate;
        f.wBitsPerSample = 32;
    }
    // The tests take this pointer from a temporary Format, which lives until the end of the
    // OpenStream statement, so it is good for that call and no longer.
    const QuenlithWaveFormat* Ptr() const { return &f; }
    QuenlithWaveFormat f{};
};

struct Instance {
    Instance() { Initialize(nullptr, nullptr, 0, &settings); }
    ~Instance() {
        // The tests declare their Host after the Instance, so it is destroyed before this runs: a
        // callback made while closing would reach a dead context. A test that has already closed
        // its stream comes here too, so closing twice must work.
        CloseStream(settings);
        Free(settings);
    }
    CSettings* settings = nullptr;
};

}  // namespace

TEST(StreamEntryPoints, FirstCallPreRollsByTheEngineDelay) {
    struct Case {
        int pitch, pitchOn;
        unsigned latency;
    };
    // The pre-roll depends on the path taken: a pitch above zero that is switched on gives 5120,
    // while zero, negative or switched-off pitch gives 5496.
    const Case cases[] = {{0, 0, 5496}, {100, 0, 5496}, {-100, 1, 5496}, {100, 1, 5120}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << tc.pitch << " on " << tc.pitchOn);
        Instance instance;
        instance.settings->Pitch = tc.pitch;
        instance.settings->PitchOn = tc.pitchOn;
        Host host(1, 1024);
        // Enough for the pre-roll and one block (5496 + 1024 = 6520), so neither request is cut
        // short.
        host.inputLength = 44100;
        SetStreamCallBack(&Pull, &host, instance.settings);
        EXPECT_EQ(OpenStream(instance.settings, Format(1, 44100).Ptr()), 0);
        EXPECT_EQ(ProcessStream(&host.set, instance.settings), 1024);
        // Comparing the whole list also proves that the first call makes no third request.
        EXPECT_EQ(host.asked, (std::vector<unsigned>{tc.latency, 1024}));
    }
}

TEST(StreamEntryPoints, NeutralStreamGivesBackItsInputAligned) {
    // Pitch and timbre off: the engines only delay, and the driver hides the
    // delay exactly.
    for (unsigned block : {1024u, 317u}) {
        SCOPED_TRACE(block);
        Instance instance;
        instance.settings->PitchOn = 0;
        instance.settings->TimbreOn = 0;
        Host host(2, block);
        host.inputLength = 15000;
        SetStreamCallBack(&Pull, &host, instance.settings);
        OpenStream(instance.settings, Format(2, 44100).Ptr());
        std::vector<std::vector<float>> output(2);
        // The next call overwrites the buffers, so each result is copied out at once. The last
        // block may be partial: 15000 samples are 14 blocks of 1024 and 664 more, or 47 blocks of
        // 317 and 101 more.
        for (int r; (r = ProcessStream(&host.set, instance.settings)) > 0;) {
            // The callback can be asked for far more than one block, but the host's own set must
            // come back with its length unchanged.
            EXPECT_EQ(host.set.length, block);
            EXPECT_EQ(host.set.produced, static_cast<uint32_t>(r));
            for (unsigned c = 0; c < 2; ++c)
                output[c].insert(output[c].end(), host.buffers[c].begin(), host.buffers[c].begin() + r);
        }
        for (unsigned c = 0; c < 2; ++c) {
            ASSERT_EQ(output[c].size(), 15000u);
            float worst = 0;
            // A slip of a single sample would change the faster sine by up to about 0.037,
            // thousands of times the tolerance, so this checks alignment as well as level.
            for (std::size_t i = 0; i < 15000; ++i) worst = std::max(worst, std::fabs(output[c][i] - Host::Input(c, i)));
            EXPECT_LT(worst, 1e-5f) << "channel " << c;
        }
        EXPECT_EQ(CloseStream(instance.settings), 1);
        for (int c = 0; c < MAX_CHANNELS; ++c) EXPECT_EQ(instance.settings->stream.engines[c], nullptr);
    }
}

TEST(StreamEntryPoints, NeutralStreamIsItsInputSampleForSampleAtEveryRate) {
    // Where the engines' delay differs from their nominal latency figure
    // (48000 Hz: 96 samples less, 8000 Hz: 136 more) a driver that pre-rolls
    // by the figure loses the first or the last samples of the stream.
    for (unsigned rate : {8000u, 48000u, 192000u}) {
        SCOPED_TRACE(rate);
        Instance instance;
        instance.settings->PitchOn = 0;
        instance.settings->TimbreOn = 0;
        Host host(1, 500);
        host.inputLength = 7 * rate / 4;  // not a whole number of blocks
        SetStreamCallBack(&Pull, &host, instance.settings);
        OpenStream(instance.settings, Format(1, rate).Ptr());
        std::vector<float> output;
        for (int r; (r = ProcessStream(&host.set, instance.settings)) > 0;)
            output.insert(output.end(), host.buffers[0].begin(), host.buffers[0].begin() + r);
        ASSERT_EQ(output.size(), host.inputLength);
        // Stops at the first mismatch, as a shifted stream would otherwise report a failure for
        // nearly all of its samples. The comparison allows four units in the last place, which is
        // tighter than a fixed tolerance at these levels.
        for (std::size_t i = 0; i < output.size(); ++i) ASSERT_FLOAT_EQ(output[i], Host::Input(0, i)) << i;
    }
}

TEST(StreamEntryPoints, ProcessedStreamHasTheInputLength) {
    // Both pitch paths, at rates where the input is longer and shorter than
    // the engines' delay.
    for (unsigned rate : {8000u, 48000u, 192000u}) {
        for (int pitch : {-40, 40}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, pitch " << pitch);
            Instance instance;
            instance.settings->Pitch = pitch;
            instance.settings->Timbre = -30;
            Host host(2, 512);
            // 24 blocks of 512 and 57 samples more, so the stream ends inside a block.
            host.inputLength = 12345;
            SetStreamCallBack(&Pull, &host, instance.settings);
            OpenStream(instance.settings, Format(2, rate).Ptr());
            std::size_t total = 0;
            // One flag for the whole stream keeps a bad run from printing a failure per sample.
            // Processed samples have no simple expected value, so the test settles for length and
            // finiteness.
            bool finite = true;
            for (int r; (r = ProcessStream(&host.set, instance.settings)) > 0;) {
                total += static_cast<std::size_t>(r);
                for (auto& channel : host.buffers)
                    for (int i = 0; i < r; ++i) finite &= std::isfinite(channel[i]);
            }
            EXPECT_EQ(total, 12345u);
            EXPECT_TRUE(finite);
        }
    }
}

TEST(StreamEntryPoints, HostMistakesDoNotCrash) {
    Instance instance;
    Host host(2, 64);
    host.inputLength = 1000;
    SetStreamCallBack(&Pull, &host, instance.settings);
    EXPECT_EQ(CloseStream(instance.settings), 1);  // no stream open
    EXPECT_EQ(CloseStream(nullptr), 1);
    EXPECT_EQ(OpenStream(nullptr, Format(2, 44100).Ptr()), 0);
    EXPECT_EQ(ProcessStream(nullptr, instance.settings), 0);
    // Ones make it visible that a call without settings silences the buffer instead of leaving old
    // sound in it. The length is unchanged, so the vector needs no new storage and the pointer in
    // the set stays good.
    host.buffers[0].assign(64, 1.0f);
    EXPECT_EQ(ProcessStream(&host.set, nullptr), 0);
    EXPECT_EQ(host.buffers[0], std::vector<float>(64, 0.0f));
    EXPECT_EQ(host.set.produced, 0u);

    // Formats the driver cannot serve open no stream.
    for (const Format& format : {Format(0, 44100), Format(9, 44100), Format(2, 0)}) {
        OpenStream(instance.settings, format.Ptr());
        // OpenStream returns 0 for null settings and for a good format alike, so the engine slots
        // are what tells whether a stream exists.
        EXPECT_EQ(instance.settings->stream.engines[0], nullptr);
        EXPECT_EQ(ProcessStream(&host.set, instance.settings), 0);
    }
    OpenStream(instance.settings, nullptr);
    EXPECT_EQ(instance.settings->stream.engines[0], nullptr);

    // Opening twice without closing, then a set wider than the stream.
    OpenStream(instance.settings, Format(2, 44100).Ptr());
    // The second open replaces the first stream: an engine left in slot 1 would belong to the
    // stereo stream.
    OpenStream(instance.settings, Format(1, 44100).Ptr());
    EXPECT_NE(instance.settings->stream.engines[0], nullptr);
    EXPECT_EQ(instance.settings->stream.engines[1], nullptr);
    // The input of 1000 samples is shorter than either pre-roll in the first test, yet the first
    // block is full, because the output length follows the input and not the delay.
    EXPECT_EQ(ProcessStream(&host.set, instance.settings), 64);
    EXPECT_EQ(host.buffers[1], std::vector<float>(64, 0.0f));
    EXPECT_EQ(CloseStream(instance.settings), 1);
    EXPECT_EQ(ProcessStream(&host.set, instance.settings), 0);  // after close
}

// Free on an instance whose stream is still open releases its engines
// (LeakSanitizer fails this test natively when they leak).
TEST(StreamEntryPoints, FreeReleasesAnOpenStream) {
    // A plain pointer instead of an Instance, whose destructor would close the stream before Free
    // and hide what is tested here.
    CSettings* settings = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &settings), 1);
    Host host(2, 256);
    host.inputLength = 20000;
    SetStreamCallBack(&Pull, &host, settings);
    OpenStream(settings, Format(2, 44100).Ptr());
    // Without this the test could pass with nothing to release.
    ASSERT_NE(settings->stream.engines[1], nullptr);
    EXPECT_EQ(ProcessStream(&host.set, settings), 256);
    Free(settings);
}

namespace {
// Input whose sample i is signal(i), the same on every channel.
struct SignalHost {
    // A plain function pointer, so the lambdas in the signal table must not capture anything.
    float (*signal)(std::size_t);
    std::size_t inputLength;
    std::size_t position = 0;
};

// Works like Pull, but takes its samples from the function in SignalHost and gives each channel
// the same ones.
int PullSignal(void* context, ChannelBufferSet* set) {
    auto& host = *static_cast<SignalHost*>(context);
    const std::size_t n = std::min<std::size_t>(set->length, host.inputLength - host.position);
    for (float* const* c = set->channelsBegin; c < set->channelsEnd; ++c)
        for (std::size_t i = 0; i < n; ++i) (*c)[i] = host.signal(host.position + i);
    host.position += n;
    return static_cast<int>(n);
}
}  // namespace

// Huge finite samples overflow envelope sums and interpolation differences
// unless the driver limits them; the output must stay finite on every path.
TEST(StreamEntryPoints, OutputIsFiniteWhateverTheInputLevel) {
    struct Signal {
        const char* name;
        float (*at)(std::size_t);
    };
    const Signal signals[] = {
        {"constant 1e30", [](std::size_t) { return 1e30f; }},
        {"alternating FLT_MAX",
         [](std::size_t i) { return i % 2 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(); }},
        {"voice with huge and non-finite spikes",
         [](std::size_t i) {
             const float spikes[] = {1e30f, -std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(), 3e38f};
             // Sample 0 is 1e30, sample 211 is the lowest float, 422 infinity, 633 NaN and 844 is
             // 3e38, then the cycle starts again at 1055. The ordinary signal between the spikes
             // shows whether one bad sample spoils those after it.
             if (i % 211 == 0) return spikes[(i / 211) % 5];
             return Host::Input(0, i);
         }},
    };
    struct Setting {
        int pitch, pitchOn, timbre, timbreOn;
    };
    const Setting settings[] = {
        {0, 0, 0, 0},     // both stages off
        {-40, 1, 0, 0},   // splice path alone
        {60, 1, 0, 0},    // vocoder path alone
        {0, 0, 50, 1},    // timbre alone
        {-40, 1, -30, 1}, // splice and timbre
        {60, 1, 30, 1},   // vocoder and timbre
    };
    for (const Setting& setting : settings) {
        for (const Signal& signal : signals) {
            SCOPED_TRACE(testing::Message() << signal.name << ", pitch " << setting.pitch << "/" << setting.pitchOn
                                            << ", timbre " << setting.timbre << "/" << setting.timbreOn);
            Instance instance;
            instance.settings->Pitch = setting.pitch;
            instance.settings->PitchOn = setting.pitchOn;
            instance.settings->Timbre = setting.timbre;
            instance.settings->TimbreOn = setting.timbreOn;
            // Input comes from source and output goes to sink, so the sink's own inputLength stays
            // 0 and plays no part.
            SignalHost source{signal.at, 16000};
            Host sink(2, 1024);
            SetStreamCallBack(&PullSignal, &source, instance.settings);
            OpenStream(instance.settings, Format(2, 44100).Ptr());
            std::size_t total = 0, nonFinite = 0;
            for (int r; (r = ProcessStream(&sink.set, instance.settings)) > 0; total += static_cast<std::size_t>(r))
                for (auto& channel : sink.buffers)
                    for (int i = 0; i < r; ++i) nonFinite += !std::isfinite(channel[i]);
            // Bad samples must not shorten the stream either: 16000 is 15 blocks of 1024 and 640
            // more.
            EXPECT_EQ(total, 16000u);
            EXPECT_EQ(nonFinite, 0u);
        }
    }
}
