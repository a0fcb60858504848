#pragma once
// The host's files that start-up reads, and the paths that lead to them:
// "appdatadefault.ini" beside the host's executable names the host, whose data
// folder (common application data \ "Tamsel" \ host name) holds "Language.ini",
// which may name a language library for the dialog's resources.
//
// Every path is refused (left empty, so the file is simply not found) when it
// would not fit the platform's path limit; no path is ever cut short.

#include <string>

#include "platform/module_state.h"
#include "platform/paths.h"

namespace quenlith {

inline constexpr char16_t kVendorFolder[] = u"Tamsel";
inline constexpr char16_t kHostNameFile[] = u"appdatadefault.ini";
inline constexpr char16_t kDefaultHostName[] = u"Corvessa 5.0";
inline constexpr char16_t kLanguageFile[] = u"Language.ini";
// The host name is read into 99 units with the terminator: 98 characters.
inline constexpr std::size_t kHostNameUnits = 99;

// Whether `path` names an existing directory; one trailing separator is ignored.
bool IsDirectory(const platform::HostEnvironment& env, const std::u16string& path);

// `fileName` resolved against the folder of the host's executable; a name with
// a drive letter (and on POSIX one starting with '/') is returned unchanged.
std::u16string HostFolderPath(const platform::HostEnvironment& env, const char16_t* fileName);

// Full path of `fileName` in the host's data folder, which is created when
// missing. Empty for a null name or when the common folder is unknown.
std::u16string DataFilePath(const platform::HostEnvironment& env, const char16_t* fileName);

// Reads the library path from the host's Language.ini and, when that library
// loads, makes it the resource module of `state`. Returns the library or null.
platform::ModuleHandle LoadLanguageLibrary(const platform::HostEnvironment& env,
                                           platform::ModuleState& state);

}  // namespace quenlith
