#include "tools/stream_runner.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlith::host {
namespace {

// Frames per read and write call: large enough that system calls and
// libsndfile's per-call work stop mattering, small enough to stay in cache.
constexpr unsigned kIoFrames = 8192;

bool Cancelled(const volatile std::sig_atomic_t* cancel) { return cancel != nullptr && *cancel != 0; }

// With `factors` (the built-in effect only) the engines get those instead of
// the instance's slider values.
void OpenFloatStream(const EffectModule& module, CSettings* settings, unsigned channels, unsigned rate,
                     const EngineFactors* factors) {
    QuenlithWaveFormat format{};
    format.wFormatTag = 3;  // IEEE float: what crosses the interface
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<uint16_t>(channels * sizeof(float));
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = 32;
    if (factors != nullptr && module.openStreamWithFactors != nullptr)
        module.openStreamWithFactors(settings, &format, factors->pitch, factors->timbre);
    else
        module.openStream(settings, &format);
}

// The channels of a set the callback may write: those the stream has, and no
// more than the set holds whatever the module passes.
unsigned ChannelsToFill(const ChannelBufferSet& set, unsigned channels) {
    return static_cast<unsigned>(std::min<std::ptrdiff_t>(set.channelsEnd - set.channelsBegin, channels));
}

// What a ProcessStream result says was produced, within the host's block.
unsigned ProducedCount(int produced, unsigned blockLength) {
    return produced > 0 ? std::min(static_cast<unsigned>(produced), blockLength) : 0u;
}

ChannelBufferSet SetOver(std::vector<float*>& pointers, unsigned length) {
    ChannelBufferSet set{};
    set.channelsBegin = pointers.data();
    set.channelsEnd = pointers.data() + pointers.size();
    set.channelsCapacityEnd = set.channelsEnd;
    set.length = length;
    return set;
}

// Copies `frames` frames of the first `count` channels out of interleaved
// frames of `stride` channels into planar buffers at `offset`. Mono is a
// plain copy and stereo one pass the compiler vectorises.
void Deinterleave(const float* interleaved, unsigned stride, unsigned count, float* const* planar,
                  std::size_t offset, std::size_t frames) {
    if (stride == 1 && count == 1) {
        std::memcpy(planar[0] + offset, interleaved, frames * sizeof(float));
    } else if (stride == 2 && count == 2) {
        float* left = planar[0] + offset;
        float* right = planar[1] + offset;
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = interleaved[2 * i];
            right[i] = interleaved[2 * i + 1];
        }
    } else {
        for (unsigned c = 0; c < count; ++c) {
            const float* from = interleaved + c;
            float* to = planar[c] + offset;
            for (std::size_t i = 0; i < frames; ++i) to[i] = from[i * stride];
        }
    }
}

// The other way: `frames` frames of `channels` planar buffers from `offset`
// on into interleaved frames.
void Interleave(const float* const* planar, std::size_t offset, unsigned channels, float* interleaved,
                std::size_t frames) {
    if (channels == 1) {
        std::memcpy(interleaved, planar[0] + offset, frames * sizeof(float));
    } else if (channels == 2) {
        const float* left = planar[0] + offset;
        const float* right = planar[1] + offset;
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = planar[c][offset + i];
    }
}

// The interleaved input, read from the source in large pieces and handed
// out in whatever lengths the stream asks for.
class ReadAhead {
public:
    ReadAhead(FrameSource& source, unsigned channels) : source_(source), channels_(channels) {
        frames_.resize(std::size_t(kIoFrames) * channels);
    }

    // Copies up to `frames` frames of the first `count` channels into the
    // planar buffers; fewer frames only at the end of the source.
    unsigned Take(float* const* planar, unsigned count, unsigned frames) {
        unsigned done = 0;
        while (done < frames) {
            if (position_ == held_ && !Refill()) break;
            const unsigned n = std::min(frames - done, held_ - position_);
            Deinterleave(frames_.data() + std::size_t(position_) * channels_, channels_, count, planar, done, n);
            position_ += n;
            done += n;
        }
        return done;
    }

private:
    bool Refill() {
        if (ended_) return false;
        held_ = source_.Read(frames_.data(), kIoFrames);
        position_ = 0;
        ended_ = held_ < kIoFrames;
        return held_ > 0;
    }

    FrameSource& source_;
    const unsigned channels_;
    std::vector<float> frames_;
    unsigned held_ = 0, position_ = 0;
    bool ended_ = false;
};

struct DirectPull {
    ReadAhead input;
    unsigned channels;
    uint64_t framesIn = 0;
};

int PullDirect(void* context, ChannelBufferSet* set) {
    auto& pull = *static_cast<DirectPull*>(context);
    const unsigned got = pull.input.Take(set->channelsBegin, ChannelsToFill(*set, pull.channels), set->length);
    pull.framesIn += got;
    return static_cast<int>(got);
}

// One instance for every channel, on the calling thread. The blocks are
// processed in place inside a planar output store that is written out when
// full: mono output goes to the sink without any copy.
StreamOutcome RunDirect(const EffectModule& module, Effect& effect, const StreamShape& shape, FrameSource& source,
                        FrameSink& sink, const std::function<void(uint64_t)>& progress,
                        const volatile std::sig_atomic_t* cancel, const EngineFactors* factors) {
    const unsigned channels = shape.channels;
    DirectPull pull{ReadAhead(source, channels), channels, 0};
    module.setStreamCallBack(&PullDirect, &pull, effect.Get());
    OpenFloatStream(module, effect.Get(), channels, shape.sampleRate, factors);

    const unsigned capacity = std::max(kIoFrames, shape.blockLength);
    std::vector<std::vector<float>> store(channels, std::vector<float>(capacity));
    std::vector<const float*> planar(channels);
    for (unsigned c = 0; c < channels; ++c) planar[c] = store[c].data();
    std::vector<float> interleaved(channels > 1 ? std::size_t(capacity) * channels : 0);
    std::vector<float*> pointers(channels);
    ChannelBufferSet set = SetOver(pointers, shape.blockLength);

    StreamOutcome outcome;
    unsigned filled = 0;
    auto flush = [&] {
        if (filled == 0) return true;
        const float* frames = store[0].data();
        if (channels > 1) {
            Interleave(planar.data(), 0, channels, interleaved.data(), filled);
            frames = interleaved.data();
        }
        if (!sink.Write(frames, filled)) return false;
        outcome.framesOut += filled;
        filled = 0;
        if (progress) progress(outcome.framesOut);
        return true;
    };
    for (;;) {
        if (capacity - filled < shape.blockLength && !flush()) {
            outcome.writeFailed = true;
            break;
        }
        for (unsigned c = 0; c < channels; ++c) pointers[c] = store[c].data() + filled;
        const unsigned produced = ProducedCount(module.processStream(&set, effect.Get()), shape.blockLength);
        if (produced == 0) {
            if (!flush()) outcome.writeFailed = true;
            break;
        }
        filled += produced;
        if (Cancelled(cancel)) {
            outcome.cancelled = true;
            break;
        }
    }
    module.closeStream(effect.Get());
    module.setStreamCallBack(nullptr, nullptr, effect.Get());
    outcome.framesIn = pull.framesIn;
    return outcome;
}

// Samples of some channels passed from one thread to another: a fixed ring
// per channel. The counts are guarded by the run's mutex; the samples are
// copied outside it, each side touching only the span the counts give it.
// The rings are not cleared when allocated (nothing is read before it is
// written), so that their pages are first touched by the thread that fills
// them, while the others work, not all by the main thread before any
// worker starts.
struct SampleRing {
    std::vector<std::unique_ptr<float[]>> channels;
    std::size_t capacity = 0;
    uint64_t written = 0, read = 0;

    void Size(unsigned count, std::size_t samples) {
        channels.clear();
        for (unsigned c = 0; c < count; ++c) channels.emplace_back(new float[samples]);
        capacity = samples;
    }
    float* At(unsigned channel, uint64_t position) const {
        return channels[channel].get() + static_cast<std::size_t>(position % capacity);
    }
    std::size_t Fill() const { return static_cast<std::size_t>(written - read); }
    std::size_t Room() const { return capacity - Fill(); }
    // Calls copy(ring index, span index, count) for the one or two runs of
    // samples [position, position + n) in the ring.
    template <typename Copy>
    void Span(uint64_t position, std::size_t n, Copy copy) const {
        const std::size_t at = static_cast<std::size_t>(position % capacity);
        const std::size_t first = std::min(n, capacity - at);
        copy(at, std::size_t(0), first);
        if (first < n) copy(std::size_t(0), first, n - first);
    }
};

struct ParallelRun;

// A group of neighbouring channels: a stream of its own on a copy of the
// effect, run by one worker thread.
struct ChannelGroup {
    ParallelRun* run = nullptr;
    unsigned first = 0, count = 0;
    std::unique_ptr<Effect> effect;
    SampleRing input, output;
    bool waitsForInput = false;
    bool waitsForRoom = false;
    bool finished = false;  // the group's stream has ended
    uint64_t framesIn = 0;
    std::thread worker;
};

struct ParallelRun {
    std::mutex mutex;
    std::condition_variable mainWake, workerWake;
    bool mainWaits = false;
    bool inputEnded = false;
    bool stop = false;
    std::vector<ChannelGroup> groups;

    // Under the mutex. Wakes go out only when a waiter may now go on, so
    // that threads are not woken block by block.
    void WakeMain() {
        if (mainWaits) mainWake.notify_one();
    }
};

// Frames the main thread reads or writes at a time when groups run on
// worker threads: larger than on one thread, so that threads wake less often.
constexpr unsigned kPieceFrames = 16384;
// The main thread keeps every group's input topped up to this; a group that
// runs ahead of the others thus waits instead of queueing their input
// without bound.
constexpr std::size_t kInputCapacity = 4 * std::size_t(kPieceFrames);

int PullGroup(void* context, ChannelBufferSet* set) {
    auto& group = *static_cast<ChannelGroup*>(context);
    ParallelRun& run = *group.run;
    SampleRing& input = group.input;
    const unsigned want = set->length;
    const unsigned channels = ChannelsToFill(*set, group.count);
    unsigned done = 0;
    std::unique_lock lock(run.mutex);
    while (done < want) {
        const std::size_t fill = input.Fill();
        if (fill == 0) {
            if (run.inputEnded || run.stop) break;
            group.waitsForInput = true;
            run.WakeMain();
            run.workerWake.wait(lock);
            group.waitsForInput = false;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(want - done, fill);
        const uint64_t position = input.read;
        lock.unlock();
        input.Span(position, n, [&](std::size_t at, std::size_t offset, std::size_t k) {
            for (unsigned c = 0; c < channels; ++c)
                std::memcpy(set->channelsBegin[c] + done + offset, input.channels[c].get() + at, k * sizeof(float));
        });
        lock.lock();
        input.read += n;
        done += static_cast<unsigned>(n);
    }
    group.framesIn += done;
    return static_cast<int>(done);
}

void RunGroup(const EffectModule& module, const StreamShape& shape, const EngineFactors* factors,
              ChannelGroup& group) {
    ParallelRun& run = *group.run;
    SampleRing& output = group.output;
    CSettings* settings = group.effect->Get();
    module.setStreamCallBack(&PullGroup, &group, settings);
    OpenFloatStream(module, settings, group.count, shape.sampleRate, factors);
    const unsigned block = shape.blockLength;
    std::vector<std::vector<float>> blocks(group.count, std::vector<float>(block));
    std::vector<float*> pointers(group.count);
    ChannelBufferSet set = SetOver(pointers, block);
    for (;;) {
        // Room for a whole block first: the block is then processed right
        // in the ring where it does not wrap, and in a block of its own,
        // copied in afterwards, where it does.
        std::unique_lock lock(run.mutex);
        while (output.Room() < block && !run.stop) {
            group.waitsForRoom = true;
            run.workerWake.wait(lock);
            group.waitsForRoom = false;
        }
        if (run.stop) {
            group.finished = true;
            run.WakeMain();
            break;
        }
        const uint64_t position = output.written;
        lock.unlock();
        const bool inRing = position % output.capacity + block <= output.capacity;
        for (unsigned c = 0; c < group.count; ++c) pointers[c] = inRing ? output.At(c, position) : blocks[c].data();
        const std::size_t n = ProducedCount(module.processStream(&set, settings), block);
        if (n > 0 && !inRing) {
            output.Span(position, n, [&](std::size_t at, std::size_t offset, std::size_t k) {
                for (unsigned c = 0; c < group.count; ++c)
                    std::memcpy(output.channels[c].get() + at, blocks[c].data() + offset, k * sizeof(float));
            });
        }
        lock.lock();
        if (n == 0) {
            group.finished = true;
            run.WakeMain();
            break;
        }
        const std::size_t before = output.Fill();
        output.written += n;
        if (before < kPieceFrames && output.Fill() >= kPieceFrames) run.WakeMain();
    }
    module.closeStream(settings);
    module.setStreamCallBack(nullptr, nullptr, settings);
}

// Hands input to every group and writes what all of them have produced,
// interleaved, until every group's stream has ended. Returns false when the
// groups could not be started; nothing has been read then.
bool RunParallel(const EffectModule& module, Effect& effect, const StreamShape& shape, unsigned threads,
                 FrameSource& source, FrameSink& sink, const std::function<void(uint64_t)>& progress,
                 const volatile std::sig_atomic_t* cancel, const EngineFactors* factors, StreamOutcome& outcome) {
    const unsigned channels = shape.channels;
    ParallelRun run;
    run.groups.resize(threads);
    for (unsigned g = 0; g < threads; ++g) {
        ChannelGroup& group = run.groups[g];
        group.run = &run;
        group.first = g * channels / threads;
        group.count = (g + 1) * channels / threads - group.first;
        group.input.Size(group.count, kInputCapacity);
        // The same sizes for every group, so that all rings of a kind stay
        // at one position. The output ring holds at least what one group can
        // run ahead of the slowest: a block in flight and one the writer has
        // not taken yet, beside a piece waiting to be written. With less a
        // fast group could wait for room while a slow one waits for input
        // that cannot be read.
        group.output.Size(group.count, 4 * std::size_t(kPieceFrames) + 2 * std::size_t(shape.blockLength));
        group.effect = std::make_unique<Effect>(module, effect);
        if (!group.effect->Valid()) return false;
    }
    unsigned started = 0;
    try {
        for (; started < threads; ++started) {
            ChannelGroup& group = run.groups[started];
            group.worker = std::thread([&module, &shape, factors, &group] { RunGroup(module, shape, factors, group); });
        }
    } catch (...) {
        // Stopped before anything was read: every stream ends empty.
        {
            std::lock_guard lock(run.mutex);
            run.stop = true;
        }
        run.workerWake.notify_all();
        for (unsigned g = 0; g < started; ++g) run.groups[g].worker.join();
        return false;
    }

    std::vector<float> frames(std::size_t(kPieceFrames) * channels);
    std::vector<const float*> outPlanar(channels);
    std::vector<float*> inPlanar(channels);
    std::unique_lock lock(run.mutex);
    for (;;) {
        if (Cancelled(cancel)) {
            outcome.cancelled = true;
            break;
        }
        std::size_t ready = kPieceFrames, room = kInputCapacity;
        bool finished = true;
        bool exhausted = false;  // a group has ended and everything it gave is written
        for (const ChannelGroup& group : run.groups) {
            ready = std::min(ready, group.output.Fill());
            room = std::min(room, group.input.Room());
            finished = finished && group.finished;
            exhausted = exhausted || (group.finished && group.output.Fill() == 0);
        }
        if (ready > 0 && (ready == kPieceFrames || finished)) {
            // Every group's ring has the same size and position: one pass
            // interleaves all channels.
            const uint64_t position = run.groups[0].output.read;
            lock.unlock();
            run.groups[0].output.Span(position, ready, [&](std::size_t at, std::size_t offset, std::size_t k) {
                for (const ChannelGroup& group : run.groups)
                    for (unsigned c = 0; c < group.count; ++c) outPlanar[group.first + c] = group.output.channels[c].get();
                Interleave(outPlanar.data(), at, channels, frames.data() + offset * channels, k);
            });
            lock.lock();
            bool waking = false;
            for (ChannelGroup& group : run.groups) {
                group.output.read += ready;
                waking = waking || group.waitsForRoom;
            }
            if (waking) run.workerWake.notify_all();
            lock.unlock();
            const unsigned n = static_cast<unsigned>(ready);
            const bool written = sink.Write(frames.data(), n);
            if (written) {
                outcome.framesOut += n;
                if (progress) progress(outcome.framesOut);
            }
            lock.lock();
            if (!written) {
                outcome.writeFailed = true;
                break;
            }
            continue;
        }
        // Nothing more can be written without the ended group's samples;
        // groups of a stream end together, so the others have no more.
        if (finished || exhausted) break;
        if (!run.inputEnded && room >= kPieceFrames) {
            const uint64_t position = run.groups[0].input.written;
            lock.unlock();
            const unsigned got = source.Read(frames.data(), kPieceFrames);
            run.groups[0].input.Span(position, got, [&](std::size_t at, std::size_t offset, std::size_t k) {
                for (ChannelGroup& group : run.groups)
                    for (unsigned c = 0; c < group.count; ++c) inPlanar[group.first + c] = group.input.channels[c].get();
                Deinterleave(frames.data() + offset * channels, channels, channels, inPlanar.data(), at, k);
            });
            lock.lock();
            bool waking = got < kPieceFrames;
            for (ChannelGroup& group : run.groups) {
                group.input.written += got;
                waking = waking || group.waitsForInput;
            }
            run.inputEnded = got < kPieceFrames;
            if (waking) run.workerWake.notify_all();
            continue;
        }
        // The workers wake this thread; the timeout only serves `cancel`.
        run.mainWaits = true;
        run.mainWake.wait_for(lock, std::chrono::milliseconds(50));
        run.mainWaits = false;
    }
    run.stop = true;
    lock.unlock();
    run.workerWake.notify_all();
    for (ChannelGroup& group : run.groups) group.worker.join();
    outcome.framesIn = run.groups[0].framesIn;
    return true;
}

}  // namespace

unsigned DefaultThreadCount(unsigned channels) {
    unsigned processors = 0;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (processors == 0) processors = std::thread::hardware_concurrency();
    return std::clamp(processors, 1u, std::max(channels, 1u));
}

StreamOutcome RunStream(const EffectModule& module, Effect& effect, const StreamShape& shape,
                        FrameSource& source, FrameSink& sink,
                        const std::function<void(uint64_t)>& progress,
                        const volatile std::sig_atomic_t* cancel, unsigned threads, const EngineFactors* factors) {
    if (threads == 0) threads = DefaultThreadCount(shape.channels);
    threads = std::min(threads, shape.channels);
    StreamOutcome outcome;
    if (threads > 1 && RunParallel(module, effect, shape, threads, source, sink, progress, cancel, factors, outcome))
        return outcome;
    return RunDirect(module, effect, shape, source, sink, progress, cancel, factors);
}

}  // namespace quenlith::host
