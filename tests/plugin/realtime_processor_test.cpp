// The real-time processor behind the LV2 and LADSPA plug-ins, driven the way
// hosts drive it: blocks of any length, controls that move while audio runs.
#include "plugin/realtime_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/CTsfMgr.h"
#include "engine/dsp_helpers.h"
#include "plugin/background_preparer.h"
#include "support/allocation_counter.h"

namespace {

using quenlith::BackgroundPreparer;
using quenlith::ControlValues;
using quenlith::PrepareJob;
using quenlith::RealtimeProcessor;

constexpr double kPi = 3.14159265358979323846;

// Runs jobs when the test says so, like a worker thread that answers
// between two blocks; it can refuse jobs, like a full host queue, or answer
// inside Schedule, like a host's synchronous worker when it renders offline.
class TestWorker final : public quenlith::PrepareScheduler {
public:
    explicit TestWorker(RealtimeProcessor& processor) : processor_(processor) {}
    bool Schedule(const PrepareJob& job) noexcept override {
        if (refusals_ > 0) {
            --refusals_;
            return false;
        }
        job_ = job;
        queued_ = true;
        if (answerInside_) Answer();
        return true;
    }
    void AnswerInsideSchedule() { answerInside_ = true; }
    // Prepares the queued job (off the audio path) and hands it back.
    void Answer() {
        if (!queued_) return;
        queued_ = false;
        processor_.Prepare(job_);
        processor_.Prepared(job_);
    }
    void Refuse(unsigned times) { refusals_ = times; }

private:
    RealtimeProcessor& processor_;
    PrepareJob job_;
    bool queued_ = false;
    bool answerInside_ = false;
    unsigned refusals_ = 0;
};

// Equal harmonics of 150 Hz up to 0.9 of the band: a flat spectral envelope,
// so that neither pitch nor timbre changes its level much.
std::vector<float> FlatTone(unsigned rate, std::size_t frames, double amplitude = 0.05) {
    std::vector<float> x(frames);
    const int harmonics = static_cast<int>(0.45 * rate / 150.0);
    for (std::size_t k = 0; k < frames; ++k) {
        double s = 0.0;
        for (int h = 1; h <= harmonics; ++h) s += std::sin(2.0 * kPi * 150.0 * h * k / rate + 0.7 * h * h);
        x[k] = static_cast<float>(amplitude * s);
    }
    return x;
}

double Rms(const float* x, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / n);
}

// Runs `in` (one channel per vector) through the processor in blocks whose
// lengths come from `blocks` in turn; `controls(frame)` gives the control
// values at the start of each block. Counts the allocations of the audio
// thread's calls only.
struct RunResult {
    std::vector<std::vector<float>> out;
    std::size_t audioAllocations = 0;
};

template <typename Controls>
RunResult RunBlocks(RealtimeProcessor& processor, TestWorker& worker, const std::vector<std::vector<float>>& in,
              const std::vector<unsigned>& blocks, Controls controls) {
    RunResult result;
    const std::size_t frames = in[0].size();
    result.out.assign(in.size(), std::vector<float>(frames, 0.0f));
    std::vector<const float*> inputs(in.size());
    std::vector<float*> outputs(in.size());
    std::size_t block = 0;
    for (std::size_t done = 0; done < frames; ++block) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(blocks[block % blocks.size()], frames - done));
        for (std::size_t c = 0; c < in.size(); ++c) {
            inputs[c] = in[c].data() + done;
            outputs[c] = result.out[c].data() + done;
        }
        const ControlValues values = controls(done);
        const std::size_t before = quenlith::test::AllocationCount();
        processor.Process(inputs.data(), outputs.data(), n, values, worker);
        result.audioAllocations += quenlith::test::AllocationCount() - before;
        worker.Answer();
        done += n;
    }
    return result;
}

ControlValues Pitch(float pitch, float timbreOn = 0.0f) {
    ControlValues values;
    values.pitch = pitch;
    values.timbreOn = timbreOn;
    return values;
}

TEST(RealtimeProcessorTest, AcceptsHostRatesFrom8000To192000) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rate;
        unsigned accepted;
    };
    for (const Case& c : {Case{7999.0, 0}, Case{7999.6, 8000}, Case{8000.0, 8000}, Case{44100.0, 44100},
                          Case{44100.4, 44100}, Case{192000.0, 192000}, Case{192000.6, 0}, Case{0.0, 0},
                          Case{-48000.0, 0}, Case{nan, 0}, Case{1e300, 0}}) {
        EXPECT_EQ(RealtimeProcessor::AcceptedRate(c.rate), c.accepted) << c.rate;
    }
}

// The latency is the largest engine delay at the rate, whatever the
// settings: with pitch and timbre off the output is the input delayed by
// exactly that much, before and after the pitch has crossed between the
// two pitch paths and back.
TEST(RealtimeProcessorTest, OutputStaysAlignedAcrossPitchPaths) {
    for (unsigned rate : {8000u, 44100u, 96000u}) {
        RealtimeProcessor processor(1, rate);
        ASSERT_EQ(processor.Latency(), CTsfMgr::MaxDelay(rate));
        TestWorker worker(processor);
        const std::size_t second = rate;
        const std::vector<std::vector<float>> in = {FlatTone(rate, 8 * second)};
        const RunResult r = RunBlocks(processor, worker, in, {480, 1, 4096, 97}, [&](std::size_t frame) {
            if (frame < 2 * second) return Pitch(0.0f);
            if (frame < 4 * second) return Pitch(60.0f);
            if (frame < 6 * second) return Pitch(-60.0f);
            return Pitch(0.0f);
        });
        EXPECT_EQ(processor.ActivePitchFactor(), 1.0f);
        const unsigned latency = processor.Latency();
        for (std::size_t from : {std::size_t(latency), 7 * second}) {
            double worst = 0.0;
            for (std::size_t k = from; k < std::min(from + second / 2, in[0].size()); ++k)
                worst = std::max(worst, std::fabs(double(r.out[0][k]) - in[0][k - latency]));
            EXPECT_LT(worst, 1e-4) << rate << " Hz, from " << from;
        }
    }
}

// A host's automation: every control moves on many blocks, the pitch
// crosses 0 again and again, blocks of 1 to 4096 samples. The output stays
// finite, never louder than the input by more than the effect itself
// explains and never silent, and the audio thread allocates nothing.
TEST(RealtimeProcessorTest, AutomationIsSmoothAndAllocatesNothing) {
    const unsigned rate = 44100;
    RealtimeProcessor processor(2, rate);
    TestWorker worker(processor);
    const std::size_t frames = 16 * rate;
    const std::vector<std::vector<float>> in = {FlatTone(rate, frames), FlatTone(rate, frames, 0.04)};
    std::vector<unsigned> blocks;
    std::uint32_t state = 12345;
    for (int i = 0; i < 500; ++i) {
        state = state * 1664525u + 1013904223u;
        const unsigned choice = state >> 20;
        blocks.push_back(choice % 3 == 0 ? 1 + choice % 7 : 1 + (choice * 37) % 4096);
    }
    const RunResult r = RunBlocks(processor, worker, in, blocks, [&](std::size_t frame) {
        const double t = double(frame) / rate;
        ControlValues v;
        v.pitch = static_cast<float>(90.0 * std::sin(2.0 * kPi * t / 5.0));
        v.timbre = static_cast<float>(-80.0 * std::sin(2.0 * kPi * t / 3.0));
        v.advancedTune = static_cast<float>(50.0 + 50.0 * std::sin(2.0 * kPi * t / 2.0));
        v.pitchOn = std::fmod(t, 7.0) < 6.0 ? 1.0f : 0.0f;
        v.timbreOn = std::fmod(t, 4.0) < 3.0 ? 1.0f : 0.0f;
        return v;
    });
    EXPECT_EQ(r.audioAllocations, 0u);

    const std::size_t window = rate / 100;
    const std::size_t settled = processor.Latency() + window;
    for (std::size_t c = 0; c < in.size(); ++c) {
        const double level = Rms(in[c].data(), frames);
        double loudest = 0.0, quietest = 1e9;
        for (std::size_t k = settled; k + window <= frames; k += window) {
            const float* x = r.out[c].data() + k;
            for (std::size_t i = 0; i < window; ++i) ASSERT_TRUE(std::isfinite(x[i])) << k + i;
            const double rms = Rms(x, window);
            loudest = std::max(loudest, rms);
            quietest = std::min(quietest, rms);
        }
        EXPECT_LT(loudest, 1.5 * level) << "channel " << c;
        // Timbre far up after pitch far up leaves little of the band: about
        // 0.35 of the input's level; a dropout goes far lower.
        EXPECT_GT(quietest, 0.2 * level) << "channel " << c;
    }
}

// A low tone (four harmonics of 150 Hz): from one sample to the next its
// slope changes little, so a click (a step between two signals) stands out
// in the second difference.
std::vector<float> LowTone(unsigned rate, std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        double s = 0.0;
        for (int h = 1; h <= 4; ++h) s += std::sin(2.0 * kPi * 150.0 * h * k / rate + h) / h;
        x[k] = static_cast<float>(0.2 * s);
    }
    return x;
}

double LargestSecondDifference(const std::vector<float>& x, std::size_t from) {
    double largest = 0.0;
    for (std::size_t k = std::max<std::size_t>(from, 2); k < x.size(); ++k)
        largest = std::max(largest, std::fabs(double(x[k]) - 2.0 * x[k - 1] + x[k - 2]));
    return largest;
}

// Pitch jumps, toggles and the timbre moving on a low tone: the output's
// sharpest bend stays near what the steady settings themselves give
// (a hard switch between engine sets would be several times larger).
TEST(RealtimeProcessorTest, ControlChangesDoNotClick) {
    const unsigned rate = 44100;
    const std::vector<std::vector<float>> in = {LowTone(rate, 9 * rate)};
    const float steps[] = {-80.0f, 40.0f, 0.0f, 100.0f, -20.0f, 90.0f, -100.0f, 10.0f, -60.0f};
    auto moving = [&](std::size_t frame) {
        ControlValues v = Pitch(steps[frame / rate], 1.0f);
        v.pitchOn = frame % (3 * rate) < 2 * rate ? 1.0f : 0.0f;
        v.timbre = static_cast<float>(60.0 * std::sin(2.0 * kPi * frame / (1.7 * rate)));
        return v;
    };
    RealtimeProcessor processor(1, rate);
    TestWorker worker(processor);
    const RunResult changing = RunBlocks(processor, worker, in, {64, 1000, 7}, moving);

    // The sharpest bend of every setting above, held steady.
    double steady = 0.0;
    for (std::size_t second = 0; second < 9; ++second) {
        RealtimeProcessor fixed(1, rate);
        const ControlValues v = moving(second * rate);
        fixed.Reset(v);
        TestWorker idle(fixed);
        const RunResult r = RunBlocks(fixed, idle, in, {1024}, [&](std::size_t frame) {
            ControlValues held = moving(frame);
            held.pitch = v.pitch;
            held.pitchOn = v.pitchOn;
            return held;
        });
        steady = std::max(steady, LargestSecondDifference(r.out[0], 2 * processor.Latency()));
    }
    EXPECT_LT(LargestSecondDifference(changing.out[0], 2 * processor.Latency()), 1.5 * steady);
}

// One pitch step at a time, on both paths and across them: the transition
// bends the output no more sharply than steady output at either setting
// does. New engines that were not settled on the input before the moment
// of the change would show their start here.
TEST(RealtimeProcessorTest, PitchStepIsAsSmoothAsSteadyOutput) {
    const unsigned rate = 44100;
    const std::vector<std::vector<float>> in = {LowTone(rate, 2 * rate)};
    auto steadyBend = [&](float pitch) {
        RealtimeProcessor fixed(1, rate);
        fixed.Reset(Pitch(pitch));
        TestWorker idle(fixed);
        const RunResult r = RunBlocks(fixed, idle, in, {256}, [&](std::size_t) { return Pitch(pitch); });
        return LargestSecondDifference(r.out[0], 2 * fixed.Latency());
    };
    const double before = steadyBend(0.0f);
    for (float target : {50.0f, -50.0f, 100.0f, -100.0f}) {
        RealtimeProcessor processor(1, rate);
        TestWorker worker(processor);
        const RunResult r = RunBlocks(processor, worker, in, {256},
                                      [&](std::size_t frame) { return Pitch(frame < rate / 2 ? 0.0f : target); });
        const double steady = std::max(before, steadyBend(target));
        EXPECT_LT(LargestSecondDifference(r.out[0], processor.Latency() + rate / 4), 1.25 * steady)
            << "pitch 0 to " << target;
    }
}

// A pitch change fades in where the output reaches the input of the block
// that asked for it, one latency later; a worker that cannot take the job
// at once only delays it.
TEST(RealtimeProcessorTest, PitchChangeArrivesOneLatencyLater) {
    const unsigned rate = 48000;
    RealtimeProcessor processor(1, rate);
    TestWorker worker(processor);
    worker.Refuse(3);
    const std::vector<std::vector<float>> in = {FlatTone(rate, 2 * rate)};
    std::size_t changedAt = 0;
    RunBlocks(processor, worker, in, {256}, [&](std::size_t frame) {
        if (changedAt == 0 && processor.ActivePitchFactor() == 1.5f) changedAt = frame;
        return Pitch(frame < 1024 ? 0.0f : 50.0f);
    });
    EXPECT_EQ(processor.ActivePitchFactor(), 1.5f);
    EXPECT_FALSE(processor.ChangePending());
    const std::size_t fade = rate * RealtimeProcessor::kCrossFadeMs / 1000;
    EXPECT_GE(changedAt, 1024 + processor.Latency() + fade);
    // Three refused blocks, then the request; the fade ends within the block
    // after it.
    EXPECT_LE(changedAt, 1024 + 3 * 256 + processor.Latency() + fade + 256);
}

// A worker that answers inside Schedule hands the set back before Schedule
// returns; every change must still land, one after the other.
TEST(RealtimeProcessorTest, ChangesLandWhenTheWorkerAnswersInsideSchedule) {
    const unsigned rate = 44100;
    RealtimeProcessor processor(1, rate);
    TestWorker worker(processor);
    worker.AnswerInsideSchedule();
    const std::vector<std::vector<float>> in = {FlatTone(rate, 3 * rate)};
    std::vector<float> factors;
    RunBlocks(processor, worker, in, {512}, [&](std::size_t frame) {
        if (factors.empty() || factors.back() != processor.ActivePitchFactor())
            factors.push_back(processor.ActivePitchFactor());
        return Pitch(frame < rate ? 50.0f : -50.0f);
    });
    EXPECT_EQ(factors, (std::vector<float>{1.0f, 1.5f, 0.75f}));
    EXPECT_FALSE(processor.ChangePending());
}

// Frequency of a sine in x[from, from + n): the median of its periods
// between upward zero crossings (each placed between its two samples), so
// that the phase step of a cross-fade moves it by nothing.
double MedianPeriodFrequency(const std::vector<float>& x, std::size_t from, std::size_t n, unsigned rate) {
    std::vector<double> periods;
    double previous = -1.0;
    for (std::size_t k = from + 1; k < from + n; ++k) {
        if (x[k - 1] < 0.0f && x[k] >= 0.0f) {
            const double at = double(k - 1) + double(x[k - 1]) / (double(x[k - 1]) - double(x[k]));
            if (previous >= 0.0) periods.push_back(at - previous);
            previous = at;
        }
    }
    if (periods.empty()) return 0.0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return double(rate) / periods[periods.size() / 2];
}

// Rendering offline, each change is heard at the block it arrived in (the
// output of that block, with a 10 ms fade), even with a worker that never
// answers; the tone then has the new pitch from there on.
TEST(RealtimeProcessorTest, OfflineChangesLandAtTheirBlock) {
    const unsigned rate = 48000;
    RealtimeProcessor processor(1, rate);
    TestWorker worker(processor);
    worker.Refuse(1000000);
    const std::size_t stretch = rate / 2;
    const std::vector<float> pitches = {0.0f, 50.0f, -50.0f, 100.0f};
    std::vector<std::vector<float>> in(1, std::vector<float>(pitches.size() * stretch));
    for (std::size_t k = 0; k < in[0].size(); ++k) in[0][k] = float(0.3 * std::sin(2.0 * kPi * 440.0 * k / rate));
    const std::size_t fade = rate * RealtimeProcessor::kCrossFadeMs / 1000;
    std::vector<std::size_t> landed;
    float last = 1.0f;
    std::vector<const float*> inputs(1);
    std::vector<float*> outputs(1);
    std::vector<float> out(in[0].size());
    for (std::size_t done = 0; done < in[0].size(); done += 480) {
        if (processor.ActivePitchFactor() != last) {
            last = processor.ActivePitchFactor();
            landed.push_back(done);
        }
        inputs[0] = in[0].data() + done;
        outputs[0] = out.data() + done;
        processor.Process(inputs.data(), outputs.data(), 480, Pitch(pitches[done / stretch]), worker, true);
    }
    ASSERT_EQ(landed.size(), pitches.size() - 1);
    for (std::size_t i = 0; i < landed.size(); ++i) {
        // The fade starts at the change and ends within the block in which
        // it is complete.
        const std::size_t expected = (i + 1) * stretch + fade / RealtimeProcessor::kOfflineFadeStep;
        EXPECT_GE(landed[i], expected) << "change " << i + 1;
        EXPECT_LT(landed[i], expected + 480) << "change " << i + 1;
    }
    // Each stretch at its pitch from 20 ms after its change on: the output
    // has the frequency a fresh engine set gives the tone.
    for (std::size_t i = 1; i < pitches.size(); ++i) {
        RealtimeProcessor fresh(1, rate);
        fresh.Reset(Pitch(pitches[i]));
        TestWorker idle(fresh);
        std::vector<float> reference(in[0].size());
        inputs[0] = in[0].data();
        outputs[0] = reference.data();
        fresh.Process(inputs.data(), outputs.data(), static_cast<unsigned>(in[0].size()), Pitch(pitches[i]), idle);
        const std::size_t from = i * stretch + rate / 50, n = stretch - rate / 50;
        EXPECT_NEAR(MedianPeriodFrequency(out, from, n, rate) / MedianPeriodFrequency(reference, from, n, rate), 1.0, 1e-3)
            << "stretch " << i;
    }
}

// A setting that keeps moving while the worker is slow: the newest value is
// asked for instead of every value on the way, so a ramp's end is reached
// soon after the ramp stops.
TEST(RealtimeProcessorTest, RampAsksForTheNewestValue) {
    const unsigned rate = 48000;
    RealtimeProcessor processor(1, rate);
    TestWorker worker(processor);
    const std::size_t rampEnd = 2 * rate;
    const std::vector<std::vector<float>> in = {FlatTone(rate, 3 * rate + 128)};
    std::vector<float> out(in[0].size());
    std::vector<const float*> inputs(1);
    std::vector<float*> outputs(1);
    unsigned jobs = 0, block = 0;
    std::size_t reachedAt = 0;
    const float final = 50.0f;
    for (std::size_t done = 0; done + 256 <= in[0].size(); done += 256, ++block) {
        const float pitch = done >= rampEnd ? final : std::floor(50.0f * float(done) / float(rampEnd));
        inputs[0] = in[0].data() + done;
        outputs[0] = out.data() + done;
        const bool pendingBefore = processor.ChangePending();
        processor.Process(inputs.data(), outputs.data(), 256, Pitch(pitch), worker);
        jobs += !pendingBefore && processor.ChangePending();
        // A worker that takes about 20 ms for each job.
        if (block % 4 == 3) worker.Answer();
        if (reachedAt == 0 && processor.ActivePitchFactor() == 1.5f) reachedAt = done;
    }
    EXPECT_LT(jobs, 50u);
    ASSERT_GT(reachedAt, 0u);
    const std::size_t fade = rate * RealtimeProcessor::kCrossFadeMs / 1000;
    // The last step's set is asked for at most one change (a latency and a
    // fade) after the ramp ends, then takes one change of its own.
    EXPECT_LT(reachedAt, rampEnd + 2 * (processor.Latency() + fade) + 4 * 256);
}

// Real-time ramps from 0 to +50 (the vocoder) and to -50 (splicing) over
// 2 s, with a worker that takes about 20 ms per job: the pitch heard at
// every point is the one the control held at most 50 ms earlier (the
// latency taken off), measured on a 1 kHz sine.
TEST(RealtimeProcessorTest, RampIsFollowedStepByStep) {
    const unsigned rate = 48000;
    const double rampSeconds = 2.0;
    std::vector<float> in(3 * rate);
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = float(0.3 * std::sin(2.0 * kPi * 1000.0 * k / rate));
    for (const int end : {50, -50}) {
        RealtimeProcessor processor(1, rate);
        TestWorker worker(processor);
        std::vector<float> out(in.size());
        std::vector<const float*> inputs(1);
        std::vector<float*> outputs(1);
        unsigned block = 0;
        std::size_t allocations = 0;
        for (std::size_t done = 0; done + 256 <= in.size(); done += 256, ++block) {
            const double t = double(done) / rate;
            const float pitch = float(end * std::min(t / rampSeconds, 1.0));
            inputs[0] = in.data() + done;
            outputs[0] = out.data() + done;
            const std::size_t before = quenlith::test::AllocationCount();
            processor.Process(inputs.data(), outputs.data(), 256, Pitch(pitch), worker);
            allocations += quenlith::test::AllocationCount() - before;
            if (block % 4 == 3) worker.Answer();
        }
        EXPECT_EQ(allocations, 0u);
        // The factor each slider value on the way gets applied: the analysis
        // hop or cut count is a whole number of samples, so neighbouring
        // values may share one.
        std::vector<double> applied;
        for (int step = 0; step <= std::abs(end); ++step) {
            CTsfMgr engine;
            ITsfPreservedD* control = nullptr;
            engine.GetInterface(&control);
            control->SetPitch(static_cast<float>(ParameterToFactor(end > 0 ? step : -step)));
            control->SetSampleRate(rate);
            applied.push_back(engine.EffectivePitch());
        }
        // 20 ms windows over the ramp, as the input had them (the latency
        // off): the factor heard is the nearest applied one, which the
        // control (held to whole values) asked for over [first, last]; a
        // window inside that time has no lag, one after it lags by its
        // distance from `last`.
        const std::size_t window = rate / 50;
        const double stepSeconds = rampSeconds / std::abs(end);
        double worstLag = 0.0, worstLead = 0.0;
        for (std::size_t from = std::size_t(0.1 * rate); from + window < std::size_t(rampSeconds * rate);
             from += window / 2) {
            const double factor = MedianPeriodFrequency(out, from + processor.Latency(), window, rate) / 1000.0;
            double nearest = applied[0];
            for (const double a : applied)
                if (std::fabs(a - factor) < std::fabs(nearest - factor)) nearest = a;
            double first = 1e9, last = -1e9;
            for (std::size_t v = 0; v < applied.size(); ++v) {
                if (applied[v] != nearest) continue;
                first = std::min(first, (v - 0.5) * stepSeconds);
                last = std::max(last, (v + 0.5) * stepSeconds);
            }
            const double t = (double(from) + window / 2.0) / rate;
            worstLag = std::max(worstLag, t - last);
            worstLead = std::min(worstLead, t - first);
        }
        // Ahead only by what a window spans of the next value.
        EXPECT_LT(worstLag, 0.050) << "ramp to " << end;
        EXPECT_GT(worstLead, -0.025) << "ramp to " << end;
    }
}

// Denormal input leaves no denormal in the output, whatever the caller's
// floating-point mode, and that mode is the same after Process; a control at
// +-Inf is held at its range's end, one that holds no number is the default.
TEST(RealtimeProcessorTest, DenormalsAndNonFiniteControls) {
    const unsigned rate = 44100;
    std::vector<std::vector<float>> in = {FlatTone(rate, rate / 2)};
    for (float& v : in[0]) v *= 1e-37f;
    for (const float pitch : {0.0f, 50.0f}) {
        RealtimeProcessor processor(1, rate);
        processor.Reset(Pitch(pitch, 1.0f));
        TestWorker worker(processor);
#if defined(__SSE__)
        const unsigned mode = _mm_getcsr();
#endif
        const RunResult r = RunBlocks(processor, worker, in, {512}, [&](std::size_t) { return Pitch(pitch, 1.0f); });
#if defined(__SSE__)
        EXPECT_EQ(_mm_getcsr(), mode);
#endif
        std::size_t denormals = 0;
        for (float v : r.out[0]) denormals += std::fpclassify(v) == FP_SUBNORMAL;
        EXPECT_EQ(denormals, 0u) << "pitch " << pitch;
    }

    struct Case {
        float pitch;
        float factor;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : {Case{inf, 100.0f}, Case{-inf, -100.0f}, Case{std::nanf(""), 0.0f},
                         Case{std::numeric_limits<float>::max(), 100.0f}}) {
        RealtimeProcessor expected(1, 22050);
        expected.Reset(Pitch(c.factor));
        RealtimeProcessor processor(1, 22050);
        TestWorker worker(processor);
        const std::vector<std::vector<float>> tone = {FlatTone(22050, 22050)};
        RunBlocks(processor, worker, tone, {512}, [&](std::size_t) { return Pitch(c.pitch); });
        EXPECT_EQ(processor.ActivePitchFactor(), expected.ActivePitchFactor()) << "pitch " << c.pitch;
        EXPECT_FALSE(processor.ChangePending());
    }
}

// The host's activate: afterwards the processor behaves like a fresh one
// set up for the controls, whatever ran before.
TEST(RealtimeProcessorTest, ResetForgetsHistory) {
    const unsigned rate = 22050;
    const std::vector<std::vector<float>> in = {FlatTone(rate, rate)};
    ControlValues settings = Pitch(-35.0f, 1.0f);
    settings.timbre = 40.0f;
    settings.advancedTune = 70.0f;

    RealtimeProcessor fresh(1, rate);
    fresh.Reset(settings);
    TestWorker freshWorker(fresh);
    const RunResult expected = RunBlocks(fresh, freshWorker, in, {1000}, [&](std::size_t) { return settings; });

    RealtimeProcessor used(1, rate);
    TestWorker usedWorker(used);
    RunBlocks(used, usedWorker, in, {333}, [&](std::size_t frame) { return Pitch(frame < rate / 2 ? 70.0f : 10.0f); });
    used.Reset(settings);
    const RunResult again = RunBlocks(used, usedWorker, in, {1000}, [&](std::size_t) { return settings; });
    EXPECT_EQ(again.out, expected.out);
}

// In-place buffers (the same pointer for input and output, as LV2 hosts may
// pass) give what separate buffers give; a non-finite input sample counts
// as silence and spoils nothing that follows.
TEST(RealtimeProcessorTest, InPlaceAndNonFiniteInput) {
    const unsigned rate = 32000;
    std::vector<std::vector<float>> in = {FlatTone(rate, rate), FlatTone(rate, rate, 0.03)};
    RealtimeProcessor separate(2, rate);
    separate.Reset(Pitch(25.0f, 1.0f));
    TestWorker separateWorker(separate);
    std::vector<std::vector<float>> clean = in;
    for (std::size_t k = 5000; k < 5100; ++k) clean[0][k] = clean[1][k] = 0.0f;
    const RunResult expected = RunBlocks(separate, separateWorker, clean, {512}, [](std::size_t) { return Pitch(25.0f, 1.0f); });

    for (std::size_t k = 5000; k < 5100; ++k) {
        in[0][k] = std::numeric_limits<float>::quiet_NaN();
        in[1][k] = (k % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    }
    RealtimeProcessor inPlace(2, rate);
    inPlace.Reset(Pitch(25.0f, 1.0f));
    TestWorker inPlaceWorker(inPlace);
    std::vector<const float*> inputs(2);
    std::vector<float*> outputs(2);
    for (std::size_t done = 0; done < in[0].size(); done += 512) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(512, in[0].size() - done));
        for (int c = 0; c < 2; ++c) inputs[c] = outputs[c] = in[c].data() + done;
        inPlace.Process(inputs.data(), outputs.data(), n, Pitch(25.0f, 1.0f), inPlaceWorker);
    }
    EXPECT_EQ(in, expected.out);
}

// Finite input far beyond any audio level (1e30, FLT_MAX) is held to the
// range the engines cannot overflow in, as the stream driver holds it: the
// output stays finite on both pitch paths with the timbre stage working.
TEST(RealtimeProcessorTest, HugeFiniteInputGivesFiniteOutput) {
    const unsigned rate = 44100;
    std::vector<std::vector<float>> in = {FlatTone(rate, rate)};
    for (std::size_t k = 8000; k < 8400; ++k)
        in[0][k] = (k % 2 ? 1.0f : -1.0f) * (k < 8200 ? 1e30f : std::numeric_limits<float>::max());
    for (const float pitch : {-50.0f, 0.0f, 50.0f}) {
        ControlValues settings = Pitch(pitch, 1.0f);
        settings.timbre = 30.0f;
        RealtimeProcessor processor(1, rate);
        processor.Reset(settings);
        TestWorker worker(processor);
        const RunResult result = RunBlocks(processor, worker, in, {512}, [&](std::size_t) { return settings; });
        std::size_t nonFinite = 0;
        for (float v : result.out[0]) nonFinite += !std::isfinite(v);
        EXPECT_EQ(nonFinite, 0u) << "pitch " << pitch;
    }
}

// The plug-ins' own thread: a change requested on the audio thread is
// prepared there and delivered without the audio thread allocating.
TEST(RealtimeProcessorTest, BackgroundPreparerDeliversWithoutAudioAllocations) {
    const unsigned rate = 16000;
    RealtimeProcessor processor(1, rate);
    BackgroundPreparer preparer(processor);
    const std::vector<float> in = FlatTone(rate, 256);
    std::vector<float> out(256);
    const float* input = in.data();
    float* output = out.data();
    std::size_t allocations = 0;
    for (int block = 0; block < 20000 && processor.ActivePitchFactor() != 0.75f; ++block) {
        const std::size_t before = quenlith::test::ThreadAllocationCount();
        preparer.Deliver();
        // The first block's setting is set up at once; the change after it
        // goes to the thread.
        processor.Process(&input, &output, 256, Pitch(block == 0 ? 0.0f : -50.0f), preparer);
        allocations += quenlith::test::ThreadAllocationCount() - before;
        if (processor.ChangePending() && block % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(processor.ActivePitchFactor(), 0.75f);
    EXPECT_EQ(allocations, 0u);
}

// Every instance without a host worker shares one thread, which stops with
// the last of them.
TEST(RealtimeProcessorTest, InstancesShareOneThread) {
    ASSERT_EQ(BackgroundPreparer::Threads(), 0u);
    {
        RealtimeProcessor first(1, 16000), second(2, 16000);
        BackgroundPreparer a(first), b(second);
        EXPECT_EQ(BackgroundPreparer::Threads(), 1u);
        std::vector<float> in(256, 0.0f), out(256), out2(256);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out.data(), out2.data()};
        for (int block = 0; block < 20000 && (first.ActivePitchFactor() != 1.5f || second.ActivePitchFactor() != 0.75f);
             ++block) {
            a.Deliver();
            b.Deliver();
            first.Process(inputs, outputs, 256, Pitch(50.0f), a);
            second.Process(inputs, outputs, 256, Pitch(-50.0f), b);
            if (block % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(first.ActivePitchFactor(), 1.5f);
        EXPECT_EQ(second.ActivePitchFactor(), 0.75f);
    }
    EXPECT_EQ(BackgroundPreparer::Threads(), 0u);
    RealtimeProcessor again(1, 16000);
    BackgroundPreparer c(again);
    EXPECT_EQ(BackgroundPreparer::Threads(), 1u);
}

}  // namespace
