/*
 * Gives a test its own registry root, opened in the constructor and closed in the destructor. The
 * Windows branch names a new key from process id, clock and counter; the other branch opens the
 * root on the temp folder member.
 */
#include "support/registry_root.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quenlith::test {

#if defined(_WIN32)
RegistryRoot::RegistryRoot() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string name = "Software\\QuenlithTests\\" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(stamp) + "-" + std::to_string(counter++);
    path_.assign(name.begin(), name.end());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path_.c_str()), 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create a test registry key");
    key_ = key;
}

RegistryRoot::~RegistryRoot() {
    RegCloseKey(static_cast<HKEY>(key_));
    RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path_.c_str()));
}
#else
RegistryRoot::RegistryRoot() : key_(platform::RegistryOpenFolderRoot(folder_.Path().u16string().c_str())) {}

// The body runs before folder_ is destroyed, so the key is closed while its folder still exists.
RegistryRoot::~RegistryRoot() { platform::RegistryCloseKey(key_); }
#endif

}  // namespace quenlith::test
