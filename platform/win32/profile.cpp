// Private-profile files on Windows: the platform's own functions.
#include "platform/profile.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace quenlith::platform {
namespace {
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
}  // namespace

int ProfileReadInt(const char16_t* file, const char16_t* section, const char16_t* key,
                   int defaultValue) {
    return static_cast<int>(GetPrivateProfileIntW(W(section), W(key), defaultValue, W(file)));
}

std::u16string ProfileReadString(const char16_t* file, const char16_t* section,
                                 const char16_t* key, const char16_t* defaultValue,
                                 std::size_t capacity) {
    if (capacity == 0) return std::u16string();
    std::vector<wchar_t> buffer(capacity, L'\0');
    const DWORD n = GetPrivateProfileStringW(W(section), W(key), W(defaultValue ? defaultValue : u""),
                                             buffer.data(), static_cast<DWORD>(capacity), W(file));
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

bool ProfileWriteString(const char16_t* file, const char16_t* section, const char16_t* key,
                        const char16_t* value) {
    return WritePrivateProfileStringW(W(section), W(key), W(value), W(file)) != 0;
}

bool ProfileWriteStrings(const char16_t* file, const char16_t* section, const ProfileEntry* entries,
                         std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!ProfileWriteString(file, section, entries[i].key, entries[i].value)) return false;
    return true;
}

bool ProfileWriteStruct(const char16_t* file, const char16_t* section, const char16_t* key,
                        const void* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return false;
    return WritePrivateProfileStructW(W(section), W(key), const_cast<void*>(data),
                                      static_cast<UINT>(size), W(file)) != 0;
}

bool ProfileReadStruct(const char16_t* file, const char16_t* section, const char16_t* key,
                       void* data, std::size_t size) {
    if (size > 0x7FFFFFFEu / 2) return false;
    // The system function takes a text of one character more than 2 * size + 2
    // (it halves the length rounding down): check the exact length first.
    std::vector<wchar_t> text(2 * size + 4, L'\0');
    const DWORD length = GetPrivateProfileStringW(W(section), W(key), L"", text.data(),
                                                  static_cast<DWORD>(text.size()), W(file));
    if (length != 2 * size + 2) return false;
    // It may also fill the buffer before it finds a bad sum: read into a
    // buffer of our own and copy only a checked result.
    std::vector<unsigned char> bytes(size + 1);
    if (!GetPrivateProfileStructW(W(section), W(key), bytes.data(), static_cast<UINT>(size), W(file)))
        return false;
    if (size > 0) std::memcpy(data, bytes.data(), size);
    return true;
}

}  // namespace quenlith::platform
