#include "plugin/background_preparer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlith {
namespace {

// The instances and the one thread that serves them. The lock is taken by
// registration and by the thread's rounds, never by the audio thread.
class SharedThread {
public:
    // Never destroyed: a host that exits with instances still open must
    // not meet a joinable thread's destructor.
    static SharedThread& Get() {
        static SharedThread* const shared = new SharedThread;
        return *shared;
    }

    void Add(BackgroundPreparer* preparer) {
        std::lock_guard<std::mutex> lock(mutex_);
        preparers_.push_back(preparer);
        if (thread_.joinable()) return;
        try {
            auto stop = std::make_shared<bool>(false);
            thread_ = std::thread([this, stop] { Run(stop); });
            stop_ = std::move(stop);
        } catch (...) {
            preparers_.pop_back();
            throw;
        }
    }

    void Remove(BackgroundPreparer* preparer) {
        std::thread finished;
        {
            // Waits for a round under way, which may be running this
            // instance's job.
            std::lock_guard<std::mutex> lock(mutex_);
            preparers_.erase(std::remove(preparers_.begin(), preparers_.end(), preparer), preparers_.end());
            if (!preparers_.empty()) return;
            *stop_ = true;
            finished = std::move(thread_);
        }
        wake_.notify_all();
        finished.join();
    }

    unsigned Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_.joinable() ? 1 : 0;
    }

private:
    // Each thread has a stop flag of its own: a new thread may start while
    // the last one is being joined.
    void Run(std::shared_ptr<bool> stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!*stop) {
            for (BackgroundPreparer* preparer : preparers_) preparer->RunQueued();
            wake_.wait_for(lock, std::chrono::milliseconds(BackgroundPreparer::kPollMs), [&] { return *stop; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<BackgroundPreparer*> preparers_;
    std::shared_ptr<bool> stop_;
    std::thread thread_;
};

}  // namespace

BackgroundPreparer::BackgroundPreparer(RealtimeProcessor& processor) : processor_(processor) {
    SharedThread::Get().Add(this);
}

BackgroundPreparer::~BackgroundPreparer() { SharedThread::Get().Remove(this); }

unsigned BackgroundPreparer::Threads() { return SharedThread::Get().Threads(); }

bool BackgroundPreparer::Schedule(const PrepareJob& job) noexcept {
    if (state_.load(std::memory_order_acquire) != kIdle) return false;
    job_ = job;
    state_.store(kQueued, std::memory_order_release);
    return true;
}

void BackgroundPreparer::Deliver() noexcept {
    if (state_.load(std::memory_order_acquire) != kDone) return;
    // Copied before the slot is freed, so a Schedule call made inside Prepared could not overwrite
    // this job.
    const PrepareJob job = job_;
    state_.store(kIdle, std::memory_order_release);
    processor_.Prepared(job);
}

void BackgroundPreparer::RunQueued() noexcept {
    if (state_.load(std::memory_order_acquire) != kQueued) return;
    processor_.Prepare(job_);
    state_.store(kDone, std::memory_order_release);
}

}  // namespace quenlith
