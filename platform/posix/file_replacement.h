#pragma once
// Replacing a file's contents so that a reader, a crash or a kill -9 sees the
// old file or the new one, whole, and never a temporary file left behind.
//
// The path is followed through symbolic links to its final target, which is
// what gets replaced (the links stay). A regular or missing target is written
// to a temporary file in the target's folder and put in place only by
// Commit: on Linux an anonymous file (O_TMPFILE) linked in at the end, where
// the filesystem offers it, otherwise a hidden ".NAME.part-XXXXXX" renamed
// over the target. Anything else (a device, a FIFO, a pipe or a deleted
// file behind /dev/fd/N) is written straight to, with no temporary file and
// no rename.
//
// Failures return false with errno telling why. POSIX only.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/posix/background_flusher.h"

namespace quenlith::platform {

// The final target of `path` after every symbolic link, relative links taken
// from the folder of the link. The target need not exist. Returns false
// (errno ELOOP) for a loop of links.
bool ResolveLinks(const std::string& path, std::string& target);

// An unnamed file in `folder` for scratch data, gone when the descriptor is
// closed (O_TMPFILE, or a file unlinked at once). -1 with errno on failure.
int CreateAnonymousFile(const std::string& folder);

// write(2) until everything is written (or an error: false with errno).
bool WriteAll(int fd, const void* data, std::size_t size);

class FileReplacement {
public:
    // `anonymous` false makes it take the named temporary file even where
    // O_TMPFILE works (the tests cover both ways with it).
    explicit FileReplacement(bool anonymous = true) : anonymous_(anonymous) {}
    // Drops an uncommitted temporary file.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Opens the descriptor to write the new contents to. A FIFO blocks here
    // until it has a reader.
    bool Begin(const std::string& path);
    int Descriptor() const { return fd_; }
    // The final target (after the links).
    const std::string& Target() const { return target_; }
    // Whether the target itself is written (a device or a FIFO).
    bool InPlace() const { return inPlace_; }
    // The target held a regular file when Begin looked.
    bool Replaces() const { return replaces_; }

    // Flushes what has been written so far to the disk on a thread of its
    // own, without waiting for it (for a target written in place: nothing),
    // so that Commit's flush finds little left to do. A background flush that
    // fails makes Commit fail.
    void StartWriteback();
    // Flushes the data to disk and puts the new file in place (for a target
    // written in place: closes it). On failure the temporary file is gone
    // and the target is as it was.
    bool Commit();
    // Gives up: the temporary file is removed, the target untouched.
    void Discard();

private:
    bool OpenInPlace(const std::string& path, int flags);
    bool OpenTemporary(const std::string& folder, const std::string& name, int mode);
    bool LinkIntoPlace();
    // Ends background flushing; the errno of a failed flush, or 0.
    int StopFlusher();

    bool anonymous_;
    int fd_ = -1;
    std::string target_;
    std::string named_;  // the named temporary file, when one is used
    bool isAnonymous_ = false;
    bool inPlace_ = false;
    bool replaces_ = false;
    std::unique_ptr<BackgroundFlusher> flusher_;  // from the first StartWriteback
};

}  // namespace quenlith::platform
