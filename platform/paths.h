#pragma once
// What module start-up asks of the platform about folders, files and
// libraries: the common application-data folder, the host executable's file
// name, a file search, directory creation and library loading.
//
// Windows: SHGetSpecialFolderPathW (common application data, created when
// missing), GetModuleFileNameW, FindFirstFileW, CreateDirectoryW, LoadLibraryW.
// POSIX: the common application-data folder is a stand-in of our own, the
// folder named by the environment variable QUENLITH_COMMON_APPDATA, else
// $XDG_DATA_HOME, else $HOME/.local/share (the first absolute one; created
// with its parents when missing); the
// executable is /proc/self/exe; a shared object carries no resources, so no
// language library is ever loaded there.

#include <cstddef>
#include <string>

#include "platform/module_state.h"

namespace quenlith::platform {

// The platform's path limit in UTF-16 units, the terminator included. Start-up
// refuses any path that would not fit.
constexpr std::size_t kMaxPathUnits = 260;

#if defined(_WIN32)
constexpr char16_t kPathSeparator = u'\\';
#else
constexpr char16_t kPathSeparator = u'/';
#endif

enum class EntryKind { Missing, File, Directory };

class HostEnvironment {
public:
    virtual ~HostEnvironment() = default;

    // The common (all-users) application-data folder, created when missing;
    // empty when the platform cannot name it or it exceeds the path limit.
    virtual std::u16string CommonAppDataFolder() const = 0;

    // Full file name of the running process's executable; empty when unknown
    // or longer than the path limit.
    virtual std::u16string ExecutablePath() const = 0;

    // What a search for exactly `path` finds.
    virtual EntryKind FindEntry(const std::u16string& path) const = 0;

    // Creates one directory (its parent must exist). Returns whether it was created.
    virtual bool MakeDirectory(const std::u16string& path) const = 0;

    // Loads a library for its resources; null when it cannot be loaded. The
    // library is never released.
    virtual ModuleHandle LoadResourceLibrary(const std::u16string& path) const = 0;
};

// The real platform.
const HostEnvironment& SystemEnvironment();

}  // namespace quenlith::platform
