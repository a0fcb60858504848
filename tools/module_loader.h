#pragma once
// Loads the plug-in module at run time and looks up its entry points, the way
// a host does it.

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quenlith::host {

#if defined(_WIN32)
constexpr const char* kModuleFileName = "quenlith.dll";
#else
constexpr const char* kModuleFileName = "libquenlith.so";
#endif

// Folder of the running executable, with a trailing separator.
std::string ExecutableFolder();

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary() { Close(); }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads the module at `path`; on failure returns false and sets Error().
    bool Open(const std::string& path);
    void Close();

    template <typename Function>
    Function Symbol(const char* name) const {
        return reinterpret_cast<Function>(RawSymbol(name));
    }
    const std::string& Error() const { return error_; }

private:
    void* RawSymbol(const char* name) const;

    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace quenlith::host
