#pragma once
// Private-profile (INI) files, as the Windows functions of that name behave:
// section and key names match without regard to case and the first match
// wins; a write replaces the value in place and creates the file, the section
// and the key as needed. Paths and all text are UTF-16.
//
// Windows: the real private-profile functions. POSIX: our own implementation
// (UTF-8 file text, CRLF lines; every write replaces the file whole, through
// symbolic links, see platform/posix/file_replacement.h). A failed write
// leaves the reason in errno (POSIX) or GetLastError (Windows).

#include <cstddef>
#include <string>

namespace quenlith::platform {

// GetPrivateProfileIntW: leading blanks, an optional sign, digits up to the
// first other character; `defaultValue` when the file, section or key is
// missing.
int ProfileReadInt(const char16_t* file, const char16_t* section, const char16_t* key,
                   int defaultValue);

// GetPrivateProfileStringW with a buffer of `capacity` units: the value (or
// `defaultValue` when missing), cut to capacity - 1 units.
std::u16string ProfileReadString(const char16_t* file, const char16_t* section,
                                 const char16_t* key, const char16_t* defaultValue,
                                 std::size_t capacity);

// WritePrivateProfileStringW. Returns whether the file was written.
bool ProfileWriteString(const char16_t* file, const char16_t* section, const char16_t* key,
                        const char16_t* value);

// Several keys of one section written as one update: on POSIX the file is
// replaced once, so a reader, a crash or a kill sees all of the new values or
// none; on Windows one WritePrivateProfileStringW per key, in order, stopping
// at the first that fails. Returns whether every key was written.
struct ProfileEntry {
    const char16_t* key;
    const char16_t* value;
};
bool ProfileWriteStrings(const char16_t* file, const char16_t* section, const ProfileEntry* entries,
                         std::size_t count);

// WritePrivateProfileStructW: the bytes as two upper-case hexadecimal digits
// each, then two more for the sum of the bytes modulo 256 ("0102AB" + "AE").
// Null data removes the key. Returns whether the file was written.
bool ProfileWriteStruct(const char16_t* file, const char16_t* section, const char16_t* key,
                        const void* data, std::size_t size);

// GetPrivateProfileStructW: fills `data` with exactly `size` bytes and returns
// true, or returns false with `data` untouched when the key is missing, its
// text is not 2 * size + 2 hexadecimal digits (either letter case) or the
// sum does not match.
bool ProfileReadStruct(const char16_t* file, const char16_t* section, const char16_t* key,
                       void* data, std::size_t size);

}  // namespace quenlith::platform
