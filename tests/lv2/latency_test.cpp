// The plug-ins in a host of our own: the latency the port reports is the
// delay one measures, the rates outside the range are refused, and the LV2
// worker carries pitch changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/CTsfMgr.h"
#include "lv2/lv2_host.h"

namespace {

using quenlith::test::Lv2Host;

constexpr const char* kMono = "urn:tamsel:quenlith:mono";
constexpr const char* kStereo = "urn:tamsel:quenlith:stereo";

class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LV2_PATH", QUENLITH_LV2_PATH, 1); }
};

TEST_F(PluginHostTest, RefusesRatesOutsideTheRange) {
    struct Case {
        double rate;
        bool accepted;
    };
    for (const Case& c : {Case{7999.0, false}, Case{8000.0, true}, Case{192000.0, true}, Case{192001.0, false},
                          Case{0.0, false}, Case{-44100.0, false}}) {
        for (const char* uri : {kMono, kStereo}) {
            Lv2Host host;
            EXPECT_EQ(host.Open(uri, c.rate), c.accepted) << uri << " at " << c.rate << ": " << host.Error();
        }
    }
}

// A harmonic tone at 170 Hz, switched on and off every 200 ms.
std::vector<float> GatedTone(unsigned rate, unsigned frames) {
    std::vector<float> tone(frames);
    const unsigned gate = rate / 5;
    for (unsigned k = 0; k < frames; ++k) {
        if ((k / gate) % 2 == 0) continue;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h) s += std::sin(2.0 * M_PI * 170.0 * h * k / rate) / h;
        tone[k] = static_cast<float>(0.25 * s);
    }
    return tone;
}

// RMS over the last 5 ms at every sample.
std::vector<double> Envelope(const std::vector<float>& x, unsigned rate) {
    const unsigned w = rate / 200;
    std::vector<double> e(x.size());
    double sum = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        sum += double(x[k]) * x[k];
        if (k >= w) sum -= double(x[k - w]) * x[k - w];
        e[k] = std::sqrt(std::max(sum, 0.0) / w);
    }
    return e;
}

// The lag, within `around` +- `span`, that best lines the output's envelope
// up with the input's (every fourth sample: the envelopes are smooth).
int MeasuredDelay(const std::vector<float>& in, const std::vector<float>& out, unsigned rate, int around, int span) {
    const std::vector<double> a = Envelope(in, rate);
    const std::vector<double> b = Envelope(out, rate);
    int best = around;
    double bestScore = -1.0;
    for (int lag = around - span; lag <= around + span; ++lag) {
        if (lag < 0) continue;
        double score = 0.0;
        for (std::size_t k = 0; k + lag < b.size(); k += 4) score += a[k] * b[k + lag];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The plug-in's output for `in`, in blocks of `block` samples.
std::vector<float> RunMono(Lv2Host& host, const std::vector<float>& in, unsigned block) {
    std::vector<float> out(in.size());
    for (std::size_t done = 0; done < in.size(); done += block) {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(block, in.size() - done));
        const float* input = in.data() + done;
        float* output = out.data() + done;
        host.Run(&input, &output, n);
    }
    return out;
}

// The bare channel engine's output for `in`, configured as the plug-in
// configures it.
std::vector<float> RunEngine(CTsfMgr& engine, float pitchFactor, unsigned rate, const std::vector<float>& in) {
    ITsfPreservedD* api = nullptr;
    engine.GetInterface(&api);
    api->SetPitch(pitchFactor);
    api->SetSampleRate(rate);
    std::vector<float> out(in.size());
    api->Process(in.data(), out.data(), static_cast<unsigned>(in.size()));
    return out;
}

// The latency port's figure is the delay one measures, within a sample,
// whenever the engines' delay is rigid (pitch off, 100 %). With the pitch
// moved the engines' own delay wanders about their nominal figure (by up to
// 2 ms); the plug-in then adds exactly its padding to whatever the bare
// engine does, so its measured delay is the engine's measured delay plus
// latency minus the engine's nominal delay.
TEST_F(PluginHostTest, ReportedLatencyIsTheMeasuredDelay) {
    for (unsigned rate : {44100u, 48000u, 96000u}) {
        const std::vector<float> in = GatedTone(rate, rate * 3);
        for (float pitch : {-50.0f, 0.0f, 50.0f}) {
            Lv2Host host;
            ASSERT_TRUE(host.Open(kMono, rate)) << host.Error();
            host.Set("pitch", pitch);
            host.Set("timbre_on", 0.0f);
            const std::vector<float> out = RunMono(host, in, 1024);
            const int latency = static_cast<int>(host.Get("latency"));
            const int measured = MeasuredDelay(in, out, rate, latency, 400);

            CTsfMgr engine;
            const float factor = pitch < 0 ? 0.75f : pitch > 0 ? 1.5f : 1.0f;
            const std::vector<float> bare = RunEngine(engine, factor, rate, in);
            const int nominal = static_cast<int>(engine.GetDelay());
            const int engineMeasured = MeasuredDelay(in, bare, rate, nominal, 400);

            EXPECT_NEAR(measured, engineMeasured + latency - nominal, 1) << rate << " Hz, pitch " << pitch;
            if (pitch == 0.0f) {
                EXPECT_NEAR(measured, latency, 1) << rate << " Hz";
            } else {
                EXPECT_LE(std::abs(measured - latency), static_cast<int>(rate / 500)) << rate << " Hz, pitch " << pitch;
            }
        }
    }
}

// Hosts that read the latency once may do so before the first run, from the
// buffer they connected first: Audacity connects the port to a field of its
// own, connects it again to a settings slot, activates, runs a block and
// then reads that first field. The figure is in every buffer the port was
// connected to from the moment it was connected, and activate writes it
// again.
TEST_F(PluginHostTest, LatencyIsThereFromConnectOn) {
    for (const char* uri : {kMono, kStereo}) {
        for (unsigned rate : {44100u, 96000u}) {
            const auto expected = static_cast<float>(CTsfMgr::MaxDelay(rate));
            Lv2Host host;
            ASSERT_TRUE(host.Open(uri, rate)) << host.Error();
            EXPECT_EQ(host.Get("latency"), expected) << uri << ": after connect_port";
            float first = -1.0f, slot = -1.0f;
            host.Connect("latency", &first);
            host.Connect("latency", &slot);
            EXPECT_EQ(first, expected) << uri;
            EXPECT_EQ(slot, expected) << uri;
            slot = -1.0f;
            host.Activate();
            EXPECT_EQ(slot, expected) << uri << ": after activate";
            host.RunSilence(256);
            EXPECT_EQ(first, expected) << uri << " at " << rate;
            EXPECT_EQ(slot, expected) << uri << " at " << rate;
        }
    }
}

// Rising zero crossings per second over the whole signal.
double Frequency(const float* x, std::size_t n, unsigned rate) {
    unsigned crossings = 0;
    for (std::size_t k = 1; k < n; ++k)
        if (x[k - 1] < 0.0f && x[k] >= 0.0f) ++crossings;
    return double(crossings) * rate / n;
}

// A pitch change while audio runs, in stereo: through the host's worker when
// the host offers one, else through the plug-in's own thread. Either way the
// latency port keeps its figure and the new pitch is heard.
TEST_F(PluginHostTest, PitchChangesWithAndWithoutTheHostsWorker) {
    const unsigned rate = 44100;
    const std::size_t block = 256;
    std::vector<float> sine(block);
    for (bool worker : {true, false}) {
        Lv2Host host;
        ASSERT_TRUE(host.Open(kStereo, rate, worker)) << host.Error();
        host.Set("timbre_on", 0.0f);
        std::vector<float> left(block), right(block), outLeft(block), outRight(block);
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        std::vector<float> heard;
        float latency = -1.0f;
        std::size_t frame = 0;
        for (int b = 0; b < 2000; ++b) {
            for (std::size_t i = 0; i < block; ++i, ++frame) {
                left[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 200.0 * frame / rate));
                right[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 300.0 * frame / rate));
            }
            if (b == 10) host.Set("pitch", 50.0f);
            host.Run(in, out, block);
            if (b == 0) latency = host.Get("latency");
            EXPECT_EQ(host.Get("latency"), latency);
            if (b >= 1600) heard.insert(heard.end(), outLeft.begin(), outLeft.end());
            // The plug-in's own thread needs real time to answer, as it gets
            // it in a live host.
            if (!worker && b < 1600) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_NEAR(Frequency(heard.data(), heard.size(), rate), 300.0, 3.0) << (worker ? "host's worker" : "own thread");
        EXPECT_EQ(host.Jobs() > 0, worker);
    }
}

}  // namespace
