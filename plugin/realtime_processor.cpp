#include "plugin/realtime_processor.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <new>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/CTempoPSP.h"
#include "engine/CTsfMgr.h"
#include "plugin/input_scrub.h"
#include "engine/dsp_helpers.h"

namespace quenlith {
namespace {

// Samples per channel run through the engines at a time: bounds the
// scratch buffers, whatever block length the host sends.
constexpr unsigned kChunk = 512;

// A slider value from a port: rounded to the slider's whole steps and held
// in its range (infinities too); a port that holds no number gives the
// default.
int SliderValue(float value, int low, int high, int fallback) {
    if (std::isnan(value)) return fallback;
    const float held = std::clamp(value, static_cast<float>(low), static_cast<float>(high));
    return static_cast<int>(std::lround(held));
}

bool SwitchOn(float value) { return !(value < 0.5f); }
// The options that are off by default: a port that holds no number is off.
bool OptionOn(float value) { return value >= 0.5f; }

float FactorOf(float slider, float onSwitch) {
    if (!SwitchOn(onSwitch)) return 1.0f;
    return static_cast<float>(ParameterToFactor(SliderValue(slider, -100, 100, 0)));
}

// Denormal numbers flushed to zero (as results and as operands) while it
// lives, and the caller's floating-point state put back when it ends: a
// denormal costs the engines, and the plug-ins after them, a hundred times
// a normal number's time.
class FlushDenormals {
public:
#if defined(__SSE__)
    FlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

// Denormal input samples become zero (copies would pass them on as they
// are, whatever the processor's mode).
void FlushDenormalInput(float* samples, unsigned n) noexcept {
    for (unsigned i = 0; i < n; ++i)
        if (std::fabs(samples[i]) < FLT_MIN) samples[i] = 0.0f;
}

}  // namespace

// Delays one channel by a number of samples up to its capacity. A new
// length is reached gradually, 1/kSlewSteps of a sample per sample (reading
// between two samples on the way): the line follows an engine whose delay
// moves as it retunes, and while it moves the pitch is off by at most
// 1/kSlewSteps (6.8 cents), less than a slider step. At a whole length the
// samples pass unchanged.
class RealtimeProcessor::DelayLine {
public:
    explicit DelayLine(unsigned capacity) : buffer_(capacity + 2, 0.0f), capacity_(capacity) {}

    // Not real-time: the length at once, with silence in the line.
    void SetLength(unsigned length) {
        length_ = target_ = std::min(length, capacity_) * kSlewSteps;
        position_ = 0;
        std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    }

    // Real-time: the length to move to.
    void MoveTo(unsigned length) noexcept { target_ = std::min(length, capacity_) * kSlewSteps; }

    // In place: every sample leaves as the one that entered `length` earlier.
    void Process(float* samples, unsigned n) noexcept {
        const auto size = static_cast<unsigned>(buffer_.size());
        if (length_ == target_) {
            // A whole length: runs of samples go in and come out as they are.
            const unsigned whole = length_ / kSlewSteps;
            while (n > 0) {
                const unsigned run = std::min(n, size - position_);
                std::copy(samples, samples + run, buffer_.data() + position_);
                const unsigned from = position_ >= whole ? position_ - whole : position_ + size - whole;
                const unsigned first = std::min(run, size - from);
                std::copy(buffer_.data() + from, buffer_.data() + from + first, samples);
                std::copy(buffer_.data(), buffer_.data() + (run - first), samples + first);
                position_ = position_ + run == size ? 0 : position_ + run;
                samples += run;
                n -= run;
            }
            return;
        }
        for (unsigned i = 0; i < n; ++i) {
            buffer_[position_] = samples[i];
            if (length_ < target_) ++length_;
            else if (length_ > target_) --length_;
            const unsigned whole = length_ / kSlewSteps;
            const unsigned part = length_ % kSlewSteps;
            unsigned at = position_ >= whole ? position_ - whole : position_ + size - whole;
            float y = buffer_[at];
            if (part != 0) {
                // Between this sample and the one before it.
                at = at == 0 ? size - 1 : at - 1;
                const float w = static_cast<float>(part) / kSlewSteps;
                y = y * (1.0f - w) + buffer_[at] * w;
            }
            samples[i] = y;
            if (++position_ == size) position_ = 0;
        }
    }

private:
    static constexpr unsigned kSlewSteps = 256;  // lengths in 1/kSlewSteps of a sample
    std::vector<float> buffer_;
    unsigned capacity_;
    unsigned length_ = 0;
    unsigned target_ = 0;
    unsigned position_ = 0;
};

// One engine per channel, padded to the processor's latency.
struct RealtimeProcessor::EngineSet {
    std::vector<std::unique_ptr<CTsfMgr>> engines;
    std::vector<ITsfPreservedD*> controls;
    std::vector<DelayLine> pads;
    float pitchFactor = 1.0f;
    bool failed = false;
    // The input the set settles on while it is prepared, one run per
    // channel, and the time of the next input sample it expects.
    std::vector<float> prime;
    uint64_t inputTime = 0;
    // Queued: when its cross-fade starts, and the step through the fade
    // table (1, or kOfflineFadeStep rendering offline).
    uint64_t fadeStart = 0;
    unsigned fadeStep = 1;
    // Retunes asked for and not yet made, oldest first: the engines retune
    // when the input reaches `at`. When all are taken the newest is
    // replaced.
    struct Retune {
        uint64_t at;
        float factor;
    };
    std::array<Retune, 8> retunes{};
    unsigned retuneCount = 0;
};

unsigned RealtimeProcessor::AcceptedRate(double rate) {
    if (!(rate >= kMinRate - 0.5 && rate < kMaxRate + 0.5)) return 0;
    return static_cast<unsigned>(std::lround(rate));
}

RealtimeProcessor::RealtimeProcessor(unsigned channels, unsigned rate)
    : channels_(std::clamp(channels, 1u, kMaxChannels)),
      rate_(rate),
      latency_(CTsfMgr::MaxDelay(rate)),
      crossFade_(std::max(1u, rate * kCrossFadeMs / 1000)),
      spacing_(rate * kChangeSpacingMs / 1000),
      maxRetuneDelayStep_(CTempoPSP::TransformSizeFor(rate) / kRetuneDelayStepDivisor) {
    // A set joins the queue at most every spacing_ and leaves it a latency
    // and a fade after its request; one more is heard, one out on the worker.
    const unsigned sets = 2 + (latency_ + crossFade_ + spacing_ - 1) / spacing_;
    for (unsigned s = 0; s < sets; ++s) {
        auto set = std::make_unique<EngineSet>();
        for (unsigned c = 0; c < channels_; ++c) {
            set->engines.push_back(std::make_unique<CTsfMgr>());
            ITsfPreservedD* control = nullptr;
            set->engines.back()->GetInterface(&control);
            set->controls.push_back(control);
            set->pads.emplace_back(latency_);
        }
        sets_.push_back(std::move(set));
    }
    queue_.reserve(sets);
    queue_.push_back(0);
    ConfigureSet(*sets_[0], 1.0f);
    // A fresh set's first output comes from silence and a sudden start of
    // its input; it is clean once that start has left its timbre frames
    // behind, the latency plus two timbre blocks later. Settled on two
    // timbre blocks of history, its output is clean from the moment of the
    // request on, one latency after it.
    const unsigned timbreBlock = sets_[0]->engines[0]->TimbreBlockLength();
    settle_ = latency_ + 2 * timbreBlock;
    prime_ = 2 * timbreBlock;
    for (auto& set : sets_) set->prime.assign(std::size_t(channels_) * prime_, 0.0f);
    // Enough for the prime plus the wait for an earlier change to finish
    // (up to a latency and a fade) and a quarter second for the worker.
    historyLength_ = prime_ + latency_ + crossFade_ + rate / 4;
    history_.assign(std::size_t(channels_) * historyLength_, 0.0f);
    fade_.resize(crossFade_);
    for (unsigned i = 0; i < crossFade_; ++i) {
        fade_[i] = static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979323846 * (i + 0.5) / crossFade_));
    }
    input_.assign(std::size_t(channels_) * kChunk, 0.0f);
    incomingOutput_.assign(std::size_t(channels_) * kChunk, 0.0f);
    ApplyTimbre(*sets_[0]);
}

RealtimeProcessor::~RealtimeProcessor() = default;

RealtimeProcessor::TimbreSettings RealtimeProcessor::TimbreOf(const ControlValues& controls) {
    TimbreSettings timbre;
    timbre.factor = FactorOf(controls.timbre, controls.timbreOn);
    timbre.advancedTune = static_cast<unsigned>(SliderValue(controls.advancedTune, 0, 100, 25));
    timbre.keepFormants = OptionOn(controls.keepFormants);
    timbre.preciseTimbre = OptionOn(controls.timbreMode);
    return timbre;
}

float RealtimeProcessor::PitchFactorOf(const ControlValues& controls) {
    return FactorOf(controls.pitch, controls.pitchOn);
}

void RealtimeProcessor::ConfigureSet(EngineSet& set, float pitchFactor) {
    set.failed = false;
    set.retuneCount = 0;
    set.pitchFactor = pitchFactor;
    for (unsigned c = 0; c < channels_; ++c) {
        set.controls[c]->SetPitch(pitchFactor);
        set.controls[c]->SetSampleRate(rate_);
        const unsigned delay = set.engines[c]->GetDelay();
        set.pads[c].SetLength(latency_ > delay ? latency_ - delay : 0);
    }
}

void RealtimeProcessor::ApplyTimbre(EngineSet& set) noexcept {
    for (ITsfPreservedD* control : set.controls) {
        control->SetTimbre(timbre_.factor);
        control->SetAdvancedTune(timbre_.advancedTune);
    }
    ApplyTimbreOptions(set, timbre_.keepFormants, timbre_.preciseTimbre);
}

// Both options take effect at the engines' next timbre block and allocate
// nothing (the precise stage is sized with the engine).
void RealtimeProcessor::ApplyTimbreOptions(EngineSet& set, bool keepFormants, bool preciseTimbre) noexcept {
    for (const auto& engine : set.engines) {
        engine->SetKeepFormants(keepFormants);
        engine->SetTimbreMode(preciseTimbre ? CTsfMgr::TimbreMode::kPrecise : CTsfMgr::TimbreMode::kClassic);
    }
}

void RealtimeProcessor::Reset(const ControlValues& controls) {
    // The set out on the worker (if any) is the worker's; every other set
    // belongs to this thread.
    queue_.resize(1);
    failedFactor_ = 0.0f;
    std::fill(history_.begin(), history_.end(), 0.0f);
    timbre_ = TimbreOf(controls);
    ConfigureSet(*sets_[queue_[0]], PitchFactorOf(controls));
    ApplyTimbre(*sets_[queue_[0]]);
}

int RealtimeProcessor::FreeSet() const noexcept {
    for (int s = 0; s < static_cast<int>(sets_.size()); ++s)
        if (s != preparing_ && std::find(queue_.begin(), queue_.end(), s) == queue_.end()) return s;
    return -1;
}

void RealtimeProcessor::Enqueue(int index) noexcept {
    EngineSet& set = *sets_[index];
    ApplyTimbre(set);
    if (now_ - set.inputTime <= historyLength_) {
        // Its output meets the earlier sets' where the output reaches the
        // input of the moment it was asked for.
        set.fadeStart = set.inputTime + latency_;
    } else {
        // The history no longer reaches back to its prime: it goes on from
        // the live input, as from a fresh start.
        set.inputTime = now_;
        set.fadeStart = now_ + settle_;
    }
    queue_.push_back(index);
}

bool RealtimeProcessor::RetuneIfClose(float target) noexcept {
    // A set still out on the worker would join after the retuned one with
    // the value it was asked for: it is awaited.
    if (preparing_ >= 0) return false;
    EngineSet& set = *sets_[queue_.back()];
    if (target == set.pitchFactor) return true;
    // A set still catching up would take the new value too early.
    if (queue_.size() > 1 && set.inputTime != now_) return false;
    const unsigned from = CTsfMgr::DelayFor(rate_, set.pitchFactor);
    const unsigned to = CTsfMgr::DelayFor(rate_, target);
    if ((from > to ? from - to : to - from) > maxRetuneDelayStep_) return false;
    if (!set.engines[0]->CanRetune(target)) return false;
    // Made once the input of this moment reaches the engines' resampling.
    const EngineSet::Retune retune{now_ + CTsfMgr::RetuneLead(rate_, set.pitchFactor), target};
    if (set.retuneCount == set.retunes.size()) --set.retuneCount;
    set.retunes[set.retuneCount++] = retune;
    set.pitchFactor = target;
    return true;
}

void RealtimeProcessor::MakeDueRetunes(EngineSet& set) noexcept {
    unsigned due = 0;
    while (due < set.retuneCount && set.retunes[due].at <= now_) {
        const float factor = set.retunes[due].factor;
        const unsigned delay = CTsfMgr::DelayFor(rate_, factor);
        for (unsigned c = 0; c < channels_; ++c) {
            set.engines[c]->Retune(factor);
            set.pads[c].MoveTo(latency_ > delay ? latency_ - delay : 0);
        }
        ++due;
    }
    if (due == 0) return;
    std::copy(set.retunes.begin() + due, set.retunes.begin() + set.retuneCount, set.retunes.begin());
    set.retuneCount -= due;
}

void RealtimeProcessor::RequestIfNeeded(float target, PrepareScheduler& scheduler, bool offline) noexcept {
    if (preparing_ >= 0) return;
    const EngineSet& newest = *sets_[queue_.back()];
    if (target == newest.pitchFactor || target == failedFactor_) return;
    // While changes are under way, one request per spacing: the sets they
    // need stay within the ones kept.
    if (!offline && queue_.size() > 1 && now_ - lastRequest_ < spacing_) return;
    const int set = FreeSet();
    if (set < 0) return;
    // The set is the worker's from here on; the prime goes with it.
    // Rendering offline, the change belongs to this block's output, which
    // carries the input of one latency ago: the set starts from there.
    EngineSet& chosen = *sets_[set];
    const uint64_t from = offline ? (now_ > latency_ ? now_ - latency_ : 0) : now_;
    for (unsigned c = 0; c < channels_; ++c)
        ReadHistory(c, from - prime_, prime_, chosen.prime.data() + std::size_t(c) * prime_);
    chosen.inputTime = from;
    chosen.fadeStep = offline ? kOfflineFadeStep : 1;
    lastRequest_ = now_;
    const PrepareJob job{static_cast<uint32_t>(set), target, timbre_.keepFormants, timbre_.preciseTimbre};
    // Marked before the call: a host's synchronous worker answers inside
    // Schedule, and Prepared only takes the set that is out.
    preparing_ = set;
    if (offline) {
        // Nothing waits for this block: the set is set up and caught up
        // here, and fades in from this block's output on.
        Prepare(job);
        Prepared(job);
        if (!chosen.failed) CatchUp(chosen, ~0u);
        return;
    }
    if (!scheduler.Schedule(job) && preparing_ == set) preparing_ = -1;
}

void RealtimeProcessor::Prepare(const PrepareJob& job) noexcept {
    if (job.set >= sets_.size()) return;
    EngineSet& set = *sets_[job.set];
    try {
        ConfigureSet(set, job.pitchFactor);
        ApplyTimbreOptions(set, job.keepFormants, job.preciseTimbre);
    } catch (...) {
        set.failed = true;
        return;
    }
    for (unsigned c = 0; c < channels_; ++c) {
        float* samples = set.prime.data() + std::size_t(c) * prime_;
        RunSet(set, c, samples, samples, prime_);
    }
}

void RealtimeProcessor::Prepared(const PrepareJob& job) noexcept {
    if (preparing_ < 0 || job.set != static_cast<uint32_t>(preparing_)) return;
    EngineSet& set = *sets_[preparing_];
    preparing_ = -1;
    if (set.failed) {
        // Not asked again until the setting moves on.
        failedFactor_ = job.pitchFactor;
        return;
    }
    failedFactor_ = 0.0f;
    Enqueue(static_cast<int>(job.set));
}

void RealtimeProcessor::RunSet(EngineSet& set, unsigned channel, const float* in, float* out,
                               unsigned n) noexcept {
    set.controls[channel]->Process(in, out, n);
    set.pads[channel].Process(out, n);
}

void RealtimeProcessor::Process(const float* const* in, float* const* out, unsigned frames,
                                const ControlValues& controls, PrepareScheduler& scheduler, bool offline) noexcept {
    const FlushDenormals flush;
    if (const TimbreSettings timbre = TimbreOf(controls); !(timbre == timbre_)) {
        timbre_ = timbre;
        for (const int set : queue_) ApplyTimbre(*sets_[set]);
    }
    // A retune in place is heard one latency after the control moved; a new
    // set rendering offline is heard at once.
    if (const float target = PitchFactorOf(controls); offline || !RetuneIfClose(target))
        RequestIfNeeded(target, scheduler, offline);

    for (unsigned done = 0; done < frames;) {
        unsigned n = std::min(kChunk, frames - done);
        for (const int index : queue_) {
            EngineSet& set = *sets_[index];
            MakeDueRetunes(set);
            // The chunk ends where the set's next retune is due.
            if (set.retuneCount > 0) n = static_cast<unsigned>(std::min<uint64_t>(n, set.retunes[0].at - now_));
        }
        for (unsigned c = 0; c < channels_; ++c) {
            // Copied first, so that the output may overwrite the input, and
            // scrubbed as the stream driver scrubs its input: one non-finite
            // sample, or a finite one far beyond any audio level, would
            // spoil an engine for good.
            ScrubInto(in[c] + done, input_.data() + std::size_t(c) * kChunk, n);
            FlushDenormalInput(input_.data() + std::size_t(c) * kChunk, n);
        }
        EngineSet& heard = *sets_[queue_[0]];
        for (unsigned c = 0; c < channels_; ++c)
            RunSet(heard, c, input_.data() + std::size_t(c) * kChunk, out[c] + done, n);
        if (queue_.size() > 1) MixQueued(out, done, n);

        // Into the history, for the sets still to come.
        const auto position = static_cast<unsigned>(now_ % historyLength_);
        const unsigned first = std::min(n, historyLength_ - position);
        for (unsigned c = 0; c < channels_; ++c) {
            const float* clean = input_.data() + std::size_t(c) * kChunk;
            float* history = history_.data() + std::size_t(c) * historyLength_;
            std::copy(clean, clean + first, history + position);
            std::copy(clean + first, clean + n, history);
        }
        now_ += n;
        done += n;
    }
}

void RealtimeProcessor::MixQueued(float* const* out, unsigned done, unsigned n) noexcept {
    std::size_t replaced = 0;  // the sets before this index are done with
    for (std::size_t q = 1; q < queue_.size(); ++q) {
        EngineSet& set = *sets_[queue_[q]];
        // The input that arrived while the set was out on the worker, a few
        // chunks' worth per chunk, so that no block carries it all.
        CatchUp(set, std::max(2 * n, kChunk));
        if (set.inputTime != now_) {
            // Not caught up yet: the fade waits for it.
            if (set.fadeStart < now_ + n) set.fadeStart = now_ + n;
            continue;
        }
        const uint64_t fadeEnd = set.fadeStart + crossFade_ / set.fadeStep;
        for (unsigned c = 0; c < channels_; ++c) {
            float* mixed = out[c] + done;
            float* fresh = incomingOutput_.data() + std::size_t(c) * kChunk;
            RunSet(set, c, input_.data() + std::size_t(c) * kChunk, fresh, n);
            for (unsigned i = 0; i < n; ++i) {
                const uint64_t t = now_ + i;
                if (t < set.fadeStart) continue;
                if (t >= fadeEnd) {
                    mixed[i] = fresh[i];
                } else {
                    const float w = fade_[(t - set.fadeStart) * set.fadeStep];
                    mixed[i] = mixed[i] * (1.0f - w) + fresh[i] * w;
                }
            }
        }
        set.inputTime += n;
        if (set.inputTime >= fadeEnd) replaced = q;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(replaced));
}

void RealtimeProcessor::ReadHistory(unsigned channel, uint64_t from, unsigned n, float* out) const noexcept {
    const float* history = history_.data() + std::size_t(channel) * historyLength_;
    // Before the first sample the history is silence: such times come as
    // now_ - k wrapped below 0, larger than now_.
    while (n > 0 && from > now_) {
        *out++ = 0.0f;
        ++from;
        --n;
    }
    const auto position = static_cast<unsigned>(from % historyLength_);
    const unsigned first = std::min(n, historyLength_ - position);
    std::copy(history + position, history + position + first, out);
    std::copy(history, history + (n - first), out + first);
}

void RealtimeProcessor::CatchUp(EngineSet& set, unsigned budget) noexcept {
    while (set.inputTime < now_ && budget > 0) {
        const auto n = static_cast<unsigned>(std::min<uint64_t>({now_ - set.inputTime, budget, kChunk}));
        for (unsigned c = 0; c < channels_; ++c) {
            float* scratch = incomingOutput_.data() + std::size_t(c) * kChunk;
            ReadHistory(c, set.inputTime, n, scratch);
            RunSet(set, c, scratch, scratch, n);
        }
        set.inputTime += n;
        budget -= n;
    }
}

float RealtimeProcessor::ActivePitchFactor() const { return sets_[queue_[0]]->pitchFactor; }

bool RealtimeProcessor::ChangePending() const { return queue_.size() > 1 || preparing_ >= 0; }

}  // namespace quenlith
