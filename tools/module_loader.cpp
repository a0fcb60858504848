/*
 * Finds the program's own folder and wraps the platform's dynamic loader, LoadLibrary on Windows
 * and dlopen elsewhere, behind one handle. Open fills the handle, RawSymbol looks names up in it
 * and Close releases it, so an address that was looked up is good only while the library stays
 * open.
 */
#include "tools/module_loader.h"

#include <climits>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quenlith::host {

std::string ExecutableFolder() {
#if defined(_WIN32)
    std::vector<char> path(MAX_PATH * 4);
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::string full(path.data(), n);
    const auto slash = full.find_last_of("\\/");
#else
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    // readlink adds no terminator and returns -1 on failure, so the length comes from its result;
    // a failure ends as an empty folder name.
    std::string full(path.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = full.find_last_of('/');
#endif
    // "/opt/bin/quenlith" gives "/opt/bin/", ready for a file name to be appended.
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

bool ModuleLibrary::Open(const std::string& path) {
    Close();
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        error_ = reason ? reason : ("cannot load " + path);
    }
#endif
    return handle_ != nullptr;
}

void ModuleLibrary::Close() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
}

void* ModuleLibrary::RawSymbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace quenlith::host
