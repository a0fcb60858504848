#pragma once
// A thread of the plug-in's own that runs the real-time processor's Prepare
// jobs, for hosts without a worker of their own (LADSPA, and LV2 hosts that
// offer no worker). The hand-over is lock-free: the audio thread only reads
// and writes one atomic word, and the thread looks for work every few
// milliseconds instead of being woken (a wake-up would be a system call on
// the audio thread).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plugin/realtime_processor.h"

namespace quenlith {

class BackgroundPreparer final : public PrepareScheduler {
public:
    // How often the thread looks for a job.
    static constexpr unsigned kPollMs = 5;

    // Starts the thread (throws std::system_error or std::bad_alloc).
    explicit BackgroundPreparer(RealtimeProcessor& processor);
    // Stops and joins the thread; a job under way is finished first.
    ~BackgroundPreparer() override;
    BackgroundPreparer(const BackgroundPreparer&) = delete;
    BackgroundPreparer& operator=(const BackgroundPreparer&) = delete;

    // Audio thread: one job at a time.
    bool Schedule(const PrepareJob& job) noexcept override;
    // Audio thread: hands the finished job to the processor's Prepared.
    // Call it before every Process.
    void Deliver() noexcept;

private:
    enum State : int { kIdle, kQueued, kDone };
    void Run();

    RealtimeProcessor& processor_;
    PrepareJob job_;
    std::atomic<int> state_{kIdle};
    // Only the thread and the destructor take this lock.
    std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quenlith
