// Start-up's platform pieces on POSIX. There is no common application-data
// folder here, so QUENLITH_COMMON_APPDATA names one (tests point it into the
// build tree); without it the user's data folder stands in. Only absolute
// folders count.
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.h"

namespace quenlith::platform {
namespace {

// An absolute folder named by an environment variable; a relative one would
// depend on the host's current directory, so it is ignored.
const char* AbsoluteFolderEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && value[0] == '/') ? value : nullptr;
}

// The folder start-up treats as common application data, before creation.
std::string CommonFolderName() {
    if (const char* folder = AbsoluteFolderEnv("QUENLITH_COMMON_APPDATA")) return folder;
    if (const char* xdg = AbsoluteFolderEnv("XDG_DATA_HOME")) return xdg;
    if (const char* home = AbsoluteFolderEnv("HOME")) return std::string(home) + "/.local/share";
    return std::string();
}

bool IsDirectoryOnDisk(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: SHGetSpecialFolderPathW creates the folder when asked to, and the
// stand-in may name a folder whose parents do not exist yet.
bool MakeDirectories(const std::string& path) {
    if (path.empty() || IsDirectoryOnDisk(path)) return !path.empty();
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectoryOnDisk(path));
}

bool FitsPathLimit(const std::u16string& path) { return path.size() < kMaxPathUnits; }

class PosixEnvironment final : public HostEnvironment {
public:
    std::u16string CommonAppDataFolder() const override {
        std::string folder = CommonFolderName();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::u16string result = FromUtf8(folder);
        if (result.empty() || !FitsPathLimit(result) || !MakeDirectories(folder)) return std::u16string();
        return result;
    }

    std::u16string ExecutablePath() const override {
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size() - 1) return std::u16string();
        const std::u16string result = FromUtf8(std::string(buffer.data(), static_cast<std::size_t>(n)));
        return FitsPathLimit(result) ? result : std::u16string();
    }

    EntryKind FindEntry(const std::u16string& path) const override {
        struct stat st;
        if (path.empty() || ::stat(ToUtf8(path).c_str(), &st) != 0) return EntryKind::Missing;
        return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::File;
    }

    bool MakeDirectory(const std::u16string& path) const override {
        return !path.empty() && ::mkdir(ToUtf8(path).c_str(), 0777) == 0;
    }

    // A shared object has no resource section for a language library to
    // replace, so there is nothing to load.
    ModuleHandle LoadResourceLibrary(const std::u16string&) const override { return nullptr; }
};

}  // namespace

const HostEnvironment& SystemEnvironment() {
    static const PosixEnvironment environment;
    return environment;
}

}  // namespace quenlith::platform
