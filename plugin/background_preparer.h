#pragma once
// Runs the real-time processor's Prepare jobs for hosts without a worker of
// their own (LADSPA, and LV2 hosts that offer no worker). One thread serves
// every instance in the process: it exists while at least one instance does,
// and looks for queued jobs every few milliseconds, so that idle instances
// cost nothing of their own. The hand-over is lock-free: the audio thread
// only reads and writes one atomic word of its instance (waking the thread
// would be a system call on the audio thread).

#include <atomic>

#include "plugin/realtime_processor.h"

namespace quenlith {

class BackgroundPreparer final : public PrepareScheduler {
public:
    // How often the shared thread looks for jobs.
    static constexpr unsigned kPollMs = 5;

    // Registers with the shared thread, starting it for the first instance
    // (throws std::system_error or std::bad_alloc).
    explicit BackgroundPreparer(RealtimeProcessor& processor);
    // Unregisters; a job of this instance under way is finished first. The
    // last instance stops and joins the thread.
    ~BackgroundPreparer() override;
    BackgroundPreparer(const BackgroundPreparer&) = delete;
    BackgroundPreparer& operator=(const BackgroundPreparer&) = delete;

    // Audio thread: one job at a time.
    bool Schedule(const PrepareJob& job) noexcept override;
    // Audio thread: hands the finished job to the processor's Prepared.
    // Call it before every Process.
    void Deliver() noexcept;

    // Shared thread: runs the queued job, if any.
    void RunQueued() noexcept;

    // How many shared threads run now (0 or 1; for tests).
    static unsigned Threads();

private:
    enum State : int { kIdle, kQueued, kDone };

    RealtimeProcessor& processor_;
    PrepareJob job_;
    std::atomic<int> state_{kIdle};
};

}  // namespace quenlith
