#pragma once
// Registry keys and values, as small as the typed value serializer needs.
//
// Windows: the real registry functions. POSIX: a stand-in of our own: a root
// key is a folder, a key path a chain of sub-folders created on demand, a
// value a file holding its raw bytes. Key and value names match without
// regard to the case of ASCII letters, as in the registry.

#include <cstdint>
#include <vector>

namespace quenlith::platform {

// An open key (HKEY on Windows).
using RegistryKey = void*;

// RegCreateKeyExW with KEY_WRITE (values can be set, not queried): opens the key `path` below `root` (a
// backslash separates components), creating every missing key. A null or
// empty path opens `root` itself again. Returns false when the key cannot be
// created or opened; on POSIX also for a path that starts with a backslash or
// has a component ".", ".." or one containing "/".
bool RegistryCreateKey(RegistryKey root, const char16_t* path, RegistryKey* out);

// RegOpenKeyExW with KEY_READ (values can be queried, not set): opens an
// existing key.
bool RegistryOpenKey(RegistryKey root, const char16_t* path, RegistryKey* out);

void RegistryCloseKey(RegistryKey key);

// RegSetValueExW with value type REG_NONE: stores `size` raw bytes.
bool RegistrySetValue(RegistryKey key, const char16_t* name, const void* data, uint32_t size);

// RegQueryValueExW: all bytes of the value, whatever its type. False when the
// value is missing.
bool RegistryQueryValue(RegistryKey key, const char16_t* name, std::vector<uint8_t>& bytes);

#if !defined(_WIN32)
// A root key kept in `folder` (which must exist), open for reading and
// writing. Close it with
// RegistryCloseKey; the folder and its contents stay.
RegistryKey RegistryOpenFolderRoot(const char16_t* folder);
#endif

}  // namespace quenlith::platform
