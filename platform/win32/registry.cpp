// Registry keys and values on Windows: the platform's own functions.
#include "platform/registry.h"

#include <windows.h>

namespace quenlith::platform {
namespace {
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
HKEY H(RegistryKey key) { return static_cast<HKEY>(key); }
}  // namespace

// The handle goes through a local, so `out` is written only on success. The caller then owns the
// key and closes it with RegistryCloseKey.
bool RegistryCreateKey(RegistryKey root, const char16_t* path, RegistryKey* out) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(H(root), W(path), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    *out = key;
    return true;
}

bool RegistryOpenKey(RegistryKey root, const char16_t* path, RegistryKey* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(H(root), W(path), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    *out = key;
    return true;
}

void RegistryCloseKey(RegistryKey key) { RegCloseKey(H(key)); }

bool RegistrySetValue(RegistryKey key, const char16_t* name, const void* data, uint32_t size) {
    return RegSetValueExW(H(key), W(name), 0, REG_NONE, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

// The old contents of `bytes` are lost once the size query succeeds, even if the read then fails
// and false is returned.
bool RegistryQueryValue(RegistryKey key, const char16_t* name, std::vector<uint8_t>& bytes) {
    // Another writer may grow the value between the two calls: try again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        // With no data buffer the call reports just the size in bytes, which sets the buffer for
        // the second call.
        if (RegQueryValueExW(H(key), W(name), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return false;
        bytes.assign(size, 0);
        const LONG result =
            RegQueryValueExW(H(key), W(name), nullptr, nullptr, bytes.data(), &size);
        if (result == ERROR_SUCCESS) {
            // The second call stores the count it really copied, so a value that shrank in between
            // leaves no zero padding at the end.
            bytes.resize(size);
            return true;
        }
        // Only a buffer that proved too small is worth another round; a different error, such as a
        // value deleted meanwhile, ends the query.
        if (result != ERROR_MORE_DATA) return false;
    }
    return false;
}

}  // namespace quenlith::platform
