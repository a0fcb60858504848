#include "platform/posix/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quenlith::platform {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for a path

// Keeps errno across clean-up calls that may change it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }

private:
    int saved_;
};

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Six letters or digits, different on every call.
std::string RandomSuffix(unsigned attempt) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bits))) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (uint64_t{attempt} * 0x9E3779B97F4A7C15ull);
    }
    std::string suffix;
    for (int i = 0; i < 6; ++i, bits /= 62) suffix += kLetters[bits % 62];
    return suffix;
}

std::string TemporaryPrefix(const std::string& name) { return "." + name + ".part-"; }

// Creates a new file with a fresh hidden name beside `name` in `folder`.
int CreateNamed(const std::string& folder, const std::string& name, int flags, int mode, std::string& created) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "/" + TemporaryPrefix(name) + RandomSuffix(attempt);
        const int fd = open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            flock(fd, LOCK_EX);  // held until closed: see RemoveLeftovers
            created = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Removes temporary files of `name` that their writer left behind: one that
// was killed in the moment between naming its finished file and renaming it
// over the target. A writer holds a lock on its temporary file as long as it
// lives, so a file nobody holds is a leftover.
void RemoveLeftovers(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const std::string prefix = TemporaryPrefix(name);
    while (const dirent* entry = readdir(dir)) {
        const std::string found = entry->d_name;
        if (found.size() != prefix.size() + 6 || found.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = folder + "/" + found;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An O_TMPFILE file in `folder` that linkat can later give a name, or -1.
int CreateLinkable(const std::string& folder, int flags, int mode) {
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | flags | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // Naming it needs /proc (linkat through AT_EMPTY_PATH needs a privilege).
    if (access(ProcPath(fd).c_str(), F_OK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
#else
    (void)folder;
    (void)flags;
    (void)mode;
    return -1;
#endif
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool ResolveLinks(const std::string& path, std::string& target) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Missing or not a link: this is where the data goes (an error
            // such as EACCES shows again when it is opened).
            target = current;
            return true;
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= buffer.size()) {  // grew meanwhile: read again
            --hop;
            continue;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        const auto slash = current.find_last_of('/');
        if (link.empty() || link[0] == '/' || slash == std::string::npos) current = link;
        else current = current.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

int CreateAnonymousFile(const std::string& folder) {
    const int fd = CreateLinkable(folder, O_RDWR, 0600);
    if (fd >= 0) return fd;
    std::string named;
    const int named_fd = CreateNamed(folder, "scratch", O_RDWR, 0600, named);
    if (named_fd >= 0) unlink(named.c_str());
    return named_fd;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Begin(const std::string& path) {
    Discard();
    inPlace_ = replaces_ = false;
    // What the kernel finds at the path decides: it also follows links that
    // are no paths, as /dev/fd/N of a pipe or of a deleted file.
    struct stat found {};
    const bool exists = stat(path.c_str(), &found) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && !S_ISREG(found.st_mode)) return OpenInPlace(path, 0);
    if (!ResolveLinks(path, target_)) return false;
    struct stat st {};
    if (exists) {
        // No name to replace: /dev/fd/N of a deleted file.
        if (stat(target_.c_str(), &st) != 0) return OpenInPlace(path, O_TRUNC);
        // The name may hold another file than the first look found: a writer
        // beside us replaced it meanwhile. What it holds now is replaced, never
        // truncated in place under its readers.
        if (!S_ISREG(st.st_mode)) return OpenInPlace(target_, 0);
        replaces_ = true;
    }
    std::string folder, name;
    SplitPath(target_, folder, name);
    RemoveLeftovers(folder, name);
    // A new file gets 0666 less the umask, as any created file; a replaced
    // one keeps its mode and, where allowed, its owner.
    if (!OpenTemporary(folder, name, replaces_ ? 0600 : 0666)) return false;
    if (replaces_) {
        fchmod(fd_, st.st_mode & 07777);
        if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Not ours to give away: the new file stays the writer's.
        }
    }
    return true;
}

bool FileReplacement::OpenInPlace(const std::string& path, int flags) {
    target_ = path;
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    inPlace_ = fd_ >= 0;
    return inPlace_;
}

bool FileReplacement::OpenTemporary(const std::string& folder, const std::string& name, int mode) {
    if (anonymous_) {
        fd_ = CreateLinkable(folder, O_WRONLY, mode);
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX);  // locked before it ever has a name
            isAnonymous_ = true;
            return true;
        }
    }
    isAnonymous_ = false;
    fd_ = CreateNamed(folder, name, O_WRONLY, mode, named_);
    return fd_ >= 0;
}

bool FileReplacement::LinkIntoPlace() {
    std::string folder, name;
    SplitPath(target_, folder, name);
    if (isAnonymous_) {
        const std::string proc = ProcPath(fd_);
        // Nothing there: the link itself puts the file in place.
        if (!replaces_ && linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (!replaces_ && errno != EEXIST) return false;
        // linkat cannot replace a file: give it a name, then rename that.
        for (unsigned attempt = 0; named_.empty(); ++attempt) {
            const std::string candidate = folder + "/" + TemporaryPrefix(name) + RandomSuffix(attempt);
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                named_ = candidate;
            else if (errno != EEXIST || attempt >= 100)
                return false;
        }
    }
    if (std::rename(named_.c_str(), target_.c_str()) != 0) return false;
    named_.clear();
    return true;
}

void FileReplacement::StartWriteback() {
    if (fd_ < 0 || inPlace_) return;
    if (!flusher_) flusher_ = std::make_unique<BackgroundFlusher>(fd_);
    flusher_->Request();
}

int FileReplacement::StopFlusher() {
    const int failed = flusher_ ? flusher_->Finish() : 0;
    flusher_.reset();
    return failed;
}

bool FileReplacement::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (inPlace_) {
        const int closed = close(fd_);
        fd_ = -1;
        return closed == 0;
    }
    // The data is on disk before the name points at it. The descriptor (and
    // with it the lock) stays open until the rename is done.
    if (const int failed = StopFlusher()) {
        Discard();
        errno = failed;
        return false;
    }
    if (fsync(fd_) != 0 || !LinkIntoPlace()) {
        Discard();
        return false;
    }
    close(fd_);
    fd_ = -1;
    std::string folder, name;
    SplitPath(target_, folder, name);
    SyncFolder(folder);
    return true;
}

void FileReplacement::Discard() {
    ErrnoKeeper keep;
    StopFlusher();  // before its descriptor closes
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!named_.empty()) {
        unlink(named_.c_str());
        named_.clear();
    }
    isAnonymous_ = false;
}

}  // namespace quenlith::platform
