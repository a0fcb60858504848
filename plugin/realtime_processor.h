#pragma once
// The real-time processor behind the LV2 and LADSPA plug-ins: the host pushes
// blocks of any length, and the processor runs them through channel engines
// of its own (not through the module's pull callback).
//
// - The latency is constant: CTsfMgr::MaxDelay at the rate, whatever the
//   controls. Engines with a shorter delay are padded by a delay line, so
//   every engine set's output is aligned with every other's.
// - Timbre and Advanced Tune reach the running engines at once (the engine
//   applies them at its next frame).
// - A new pitch needs engines set up afresh, which allocates: the processor
//   asks its host adapter to run Prepare off the audio thread (the LV2
//   worker, or a thread of the plug-in's own), handing it the input of the
//   last moments, on which the new engines settle. Prepared gives the set
//   back; the audio thread feeds it the input that arrived meanwhile (from a
//   history of its own), runs it beside the sets before it, and cross-fades
//   into it just where the output reaches the input of the moment the
//   control moved, so the change sits exactly where a host that compensates
//   the latency expects it.
// - A pitch change within the heard engines' path (the vocoder above factor
//   1, splicing below it) that moves their delay by little is made in place:
//   the engines retune once that moment's input reaches their resampling
//   (so the change is heard where it was made) and the pad follows their
//   delay gradually, so automation moves the pitch block by block. A change
//   of path, one from or to factor 1, or a larger jump gets new engines:
// - Several changes may be under way at once, each set fading in at its own
//   moment, so a control that keeps moving (an automation ramp) is followed
//   step by step. While changes are under way a new one is asked for at
//   most every kChangeSpacingMs, with the newest value; that bounds the
//   sets running at once (and the processing they cost) to SetCount.
// - Rendering offline (the host's free-wheeling mode), every pitch change
//   gets a new set, set up inside Process on the input of one latency ago
//   and caught up at once: the change is heard at the block it arrives in,
//   with a 10 ms cross-fade. That is where a host that hands its plug-ins
//   the automation of the moment their output is heard (Ardour) puts it.
// - Denormal numbers are flushed to zero inside Process (the caller's
//   floating-point mode is restored on return); a control at +-Inf is held
//   at its range's end, one that holds no number reads as the default.
//
// Threads: Process (unless offline) and Prepared run on the audio thread
// and allocate nothing, take no lock and make no system call. Prepare runs on the worker
// thread, one job at a time, on a set the audio thread does not touch until
// Prepared hands it back. Construction and Reset are not real-time.

#include <cstdint>
#include <memory>
#include <vector>

class CTsfMgr;
class ITsfPreservedD;

namespace quenlith {

// Control values as the host's ports hold them (slider units).
struct ControlValues {
    float pitch = 0.0f;         // -100 ... 100
    float timbre = 0.0f;        // -100 ... 100
    float advancedTune = 25.0f; // 0 ... 100
    float pitchOn = 1.0f;       // toggles: 0 off, otherwise on
    float timbreOn = 1.0f;
    float keepFormants = 0.0f;  // toggle: formants kept while the pitch moves
    float timbreMode = 0.0f;    // 0 the classic timbre stage, 1 the precise one
};

// One request to set up an engine set for a pitch factor.
// The timbre options go with it, so that the set settles with the stage it
// will run.
struct PrepareJob {
    uint32_t set = 0;
    float pitchFactor = 1.0f;
    bool keepFormants = false;
    bool preciseTimbre = false;
};

// How the processor gets work done off the audio thread; implemented by the
// host adapters.
class PrepareScheduler {
public:
    virtual ~PrepareScheduler() = default;
    // Audio thread, real-time safe. Queues the job for a Prepare call on
    // the worker thread; false when it cannot be queued now (asked again on
    // a later block).
    virtual bool Schedule(const PrepareJob& job) noexcept = 0;
};

class RealtimeProcessor {
public:
    static constexpr unsigned kMinRate = 8000;
    static constexpr unsigned kMaxRate = 192000;
    static constexpr unsigned kMaxChannels = 8;
    // Cross-fade from the old engines to the new, in milliseconds.
    static constexpr unsigned kCrossFadeMs = 30;
    // Rendering offline the cross-fade is a third as long (10 ms).
    static constexpr unsigned kOfflineFadeStep = 3;
    // The shortest time between two requests for new engines while a change
    // is under way, in milliseconds (rendering offline: none).
    static constexpr unsigned kChangeSpacingMs = 20;
    // The largest move of the engines' delay a retune in place may make: the
    // vocoder's transform size over this (128 samples at 44.1 and 48 kHz).
    static constexpr unsigned kRetuneDelayStepDivisor = 16;

    // The host's rate as a whole number of Hz, or 0 when the processor
    // cannot serve it (outside kMinRate ... kMaxRate, or not a number).
    static unsigned AcceptedRate(double rate);

    // Sets up everything the audio path will use (throws std::bad_alloc).
    // `rate` must be an accepted rate, `channels` 1 ... kMaxChannels.
    RealtimeProcessor(unsigned channels, unsigned rate);
    ~RealtimeProcessor();
    RealtimeProcessor(const RealtimeProcessor&) = delete;
    RealtimeProcessor& operator=(const RealtimeProcessor&) = delete;

    unsigned Channels() const { return channels_; }
    unsigned Rate() const { return rate_; }
    // The delay between input and output in samples, for every setting.
    unsigned Latency() const { return latency_; }

    // Not real-time (the host's activate): forgets all history and sets the
    // engines up for `controls`, so that a stream starts with the right
    // pitch at once. A job still out on the worker stays valid.
    void Reset(const ControlValues& controls);

    // Audio thread. Runs `frames` samples of every channel; in and out may
    // be the same buffers. Asks `scheduler` for a new engine set when the
    // pitch setting has moved; `offline` (the host renders faster than real
    // time and the call may allocate) sets it up here instead.
    void Process(const float* const* in, float* const* out, unsigned frames,
                 const ControlValues& controls, PrepareScheduler& scheduler, bool offline = false) noexcept;

    // Worker thread: sets up the job's engine set. Never throws; a set that
    // could not get its memory is reported as failed to Prepared.
    void Prepare(const PrepareJob& job) noexcept;

    // Audio thread: the job is done; its set joins at the next block.
    void Prepared(const PrepareJob& job) noexcept;

    // The pitch factor of the engines that make the output now, and whether
    // a change is still under way (for tests and the benchmark).
    float ActivePitchFactor() const;
    bool ChangePending() const;
    // The engine sets the processor keeps: the one heard, one for every
    // change that can be under way at once, one out on the worker.
    unsigned SetCount() const { return static_cast<unsigned>(sets_.size()); }

private:
    struct EngineSet;
    class DelayLine;
    // What the timbre stage runs with, as the controls give it.
    struct TimbreSettings {
        float factor = 1.0f;
        unsigned advancedTune = 25;
        bool keepFormants = false;
        bool preciseTimbre = false;
        bool operator==(const TimbreSettings& other) const {
            return factor == other.factor && advancedTune == other.advancedTune &&
                   keepFormants == other.keepFormants && preciseTimbre == other.preciseTimbre;
        }
    };
    static TimbreSettings TimbreOf(const ControlValues& controls);

    static float PitchFactorOf(const ControlValues& controls);
    void ApplyTimbre(EngineSet& set) noexcept;
    static void ApplyTimbreOptions(EngineSet& set, bool keepFormants, bool preciseTimbre) noexcept;
    void ConfigureSet(EngineSet& set, float pitchFactor);
    int FreeSet() const noexcept;
    // Puts a prepared set at the end of the queue, with the moment its
    // cross-fade starts.
    void Enqueue(int set) noexcept;
    // Runs every queued set after the first on the chunk and mixes its output
    // into `out` from its fade on; drops the sets a completed fade replaces.
    void MixQueued(float* const* out, unsigned done, unsigned n) noexcept;
    // Retunes the newest set in place when the target is close enough;
    // true when it holds the target afterwards.
    bool RetuneIfClose(float target) noexcept;
    // Retunes the set's engines for every retune that is due.
    void MakeDueRetunes(EngineSet& set) noexcept;
    void RequestIfNeeded(float target, PrepareScheduler& scheduler, bool offline) noexcept;
    void RunSet(EngineSet& set, unsigned channel, const float* in, float* out, unsigned n) noexcept;
    // Copies history samples [from, from + n) of a channel (all within the
    // history) to `out`.
    void ReadHistory(unsigned channel, uint64_t from, unsigned n, float* out) const noexcept;
    // Feeds the set up to `budget` history samples it has not seen yet.
    void CatchUp(EngineSet& set, unsigned budget) noexcept;

    unsigned channels_;
    unsigned rate_;
    unsigned latency_;
    unsigned settle_;     // samples a fresh set runs before its output is clean
    unsigned prime_;      // samples of history a prepared set settles on
    unsigned crossFade_;  // samples of the cross-fade
    std::vector<float> fade_;  // the new set's weight over the cross-fade

    std::vector<std::unique_ptr<EngineSet>> sets_;
    // The sets that make the output, oldest first: the first is heard, each
    // later one fades in at its own moment and then replaces those before
    // it. Sized for every set at construction, so it never allocates.
    std::vector<int> queue_;
    int preparing_ = -1;  // out on the worker
    float failedFactor_ = 0.0f;  // a factor whose set could not be prepared
    uint64_t lastRequest_ = 0;   // the time of the newest request
    unsigned spacing_ = 0;       // kChangeSpacingMs in samples
    unsigned maxRetuneDelayStep_ = 0;

    // Input samples so far, and the last historyLength_ of them per channel.
    uint64_t now_ = 0;
    unsigned historyLength_ = 0;
    std::vector<float> history_;

    TimbreSettings timbre_;

    // Audio-thread scratch, one block of kChunk samples per channel.
    std::vector<float> input_;
    std::vector<float> incomingOutput_;
};

}  // namespace quenlith
