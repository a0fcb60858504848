/*
 * One job slot passes between two threads: Schedule moves state_ from idle to queued, Run to done,
 * Deliver back to idle, and job_ belongs to whichever side that state names.
 */
#include "plugin/background_preparer.h"

#include <chrono>

namespace quenlith {

// thread_ is declared last, so Run starts with every other member already initialised.
BackgroundPreparer::BackgroundPreparer(RealtimeProcessor& processor)
    : processor_(processor), thread_([this] { Run(); }) {}

BackgroundPreparer::~BackgroundPreparer() {
    {
        // Without the lock, the notification could fall between Run's test of stop_ and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stop_signal_.notify_one();
    thread_.join();
}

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

void BackgroundPreparer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (state_.load(std::memory_order_acquire) == kQueued) {
            lock.unlock();
            processor_.Prepare(job_);
            // Pairs with Deliver's acquire load, making Prepare's writes visible there.
            state_.store(kDone, std::memory_order_release);
            lock.lock();
            continue;
        }
        stop_signal_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return stop_; });
    }
}

}  // namespace quenlith
