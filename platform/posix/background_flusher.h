#pragma once
// Flushes a file's data to disk on a thread of its own while its writer goes
// on writing, so that the writer's last flush before the file is put in
// place finds little left to do. A flush is a full fdatasync: on a virtual
// or a cached disk only that, and not the writeback that sync_file_range
// starts, empties the disk's cache, which is what the last flush waits for.
//
// The writer's thread only raises a flag and wakes the flusher; requests
// made while a flush is under way are served by one more flush after it.
// POSIX only.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quenlith::platform {

class BackgroundFlusher {
public:
    // `fd` stays the caller's and must stay open until Finish or the
    // destructor has returned.
    explicit BackgroundFlusher(int fd) : fd_(fd) {}
    // Finishes (below).
    ~BackgroundFlusher() { Finish(); }
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

    // Asks for a flush of everything written so far. The thread starts on
    // the first request; where it cannot start, nothing is flushed early.
    void Request();
    // Stops the thread once the flushes asked for are done. Returns 0, or the
    // errno of the first flush that failed: once a failed flush has reported
    // a write error, a later fsync of the same file may not report it again,
    // so the writer must not take a clean final flush for a clean file.
    int Finish();

private:
    void Run();

    const int fd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    int error_ = 0;
};

}  // namespace quenlith::platform
