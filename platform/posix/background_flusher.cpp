#include "platform/posix/background_flusher.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quenlith::platform {

void BackgroundFlusher::Request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        pending_ = true;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread: the writer's last flush does all of it.
            return;
        }
    }
    wake_.notify_one();
}

int BackgroundFlusher::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void BackgroundFlusher::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) return;
        pending_ = false;
        lock.unlock();
        int failed = fdatasync(fd_) == 0 ? 0 : errno;
        // EINVAL: a file that cannot be flushed at all, which the writer's
        // own final flush finds out for itself.
        if (failed == EINVAL) failed = 0;
        lock.lock();
        if (failed != 0 && error_ == 0) error_ = failed;
    }
}

}  // namespace quenlith::platform
