// Private-profile files on Windows: the platform's own functions.
#include "platform/profile.h"

#include <windows.h>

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

}  // namespace quenlith::platform
