// Start-up's platform pieces on Windows: the platform's own functions, with
// every path held in a buffer of the platform's path limit.
#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

namespace quenlith::platform {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
std::u16string U(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

class Win32Environment final : public HostEnvironment {
public:
    std::u16string CommonAppDataFolder() const override {
        wchar_t folder[kMaxPathUnits] = {};
        if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE)) return std::u16string();
        folder[kMaxPathUnits - 1] = L'\0';
        return U(folder);
    }

    std::u16string ExecutablePath() const override {
        wchar_t path[kMaxPathUnits] = {};
        const DWORD n = GetModuleFileNameW(nullptr, path, kMaxPathUnits);
        // A name that filled the buffer was cut: refuse it rather than use a
        // different path.
        if (n == 0 || n >= kMaxPathUnits) return std::u16string();
        return U(path);
    }

    EntryKind FindEntry(const std::u16string& path) const override {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(W(path), &found);
        if (search == INVALID_HANDLE_VALUE) return EntryKind::Missing;
        FindClose(search);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
    }

    bool MakeDirectory(const std::u16string& path) const override {
        return CreateDirectoryW(W(path), nullptr) != 0;
    }

    ModuleHandle LoadResourceLibrary(const std::u16string& path) const override {
        if (path.empty()) return nullptr;
        return reinterpret_cast<ModuleHandle>(LoadLibraryW(W(path)));
    }
};

}  // namespace

const HostEnvironment& SystemEnvironment() {
    static const Win32Environment environment;
    return environment;
}

}  // namespace quenlith::platform
