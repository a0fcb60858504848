#include "plugin/host_data.h"

#include "platform/profile.h"

namespace quenlith {
namespace {

using platform::kMaxPathUnits;
using platform::kPathSeparator;

bool FitsPathLimit(const std::u16string& path) { return path.size() < kMaxPathUnits; }

// Appends one path component; empty (refused) when the result would not fit.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    std::u16string path = folder;
    path += kPathSeparator;
    path += name;
    return FitsPathLimit(path) ? path : std::u16string();
}

void EnsureDirectory(const platform::HostEnvironment& env, const std::u16string& folder) {
    if (!IsDirectory(env, folder)) env.MakeDirectory(folder);  // a failure shows up as a missing file later
}

bool HasDriveLetter(const std::u16string& name) { return name.size() > 2 && name[1] == u':'; }

}  // namespace

bool IsDirectory(const platform::HostEnvironment& env, const std::u16string& path) {
    if (!FitsPathLimit(path)) return false;
    std::u16string copy = path;
    if (!copy.empty() && copy.back() == kPathSeparator) copy.pop_back();
    return env.FindEntry(copy) == platform::EntryKind::Directory;
}

std::u16string HostFolderPath(const platform::HostEnvironment& env, const char16_t* fileName) {
    if (!fileName) return std::u16string();
    const std::u16string name(fileName);
    const bool fullPath = HasDriveLetter(name) || (kPathSeparator == u'/' && !name.empty() && name[0] == u'/');
    if (fullPath) return FitsPathLimit(name) ? name : std::u16string();

    const std::u16string executable = env.ExecutablePath();
    // Without the executable's name there is no folder to resolve against;
    // the bare name would be looked up somewhere else entirely.
    if (executable.empty()) return std::u16string();
    const auto separator = executable.find_last_of(kPathSeparator);
    if (separator == std::u16string::npos) return FitsPathLimit(name) ? name : std::u16string();
    const std::u16string path = executable.substr(0, separator + 1) + name;
    return FitsPathLimit(path) ? path : std::u16string();
}

std::u16string DataFilePath(const platform::HostEnvironment& env, const char16_t* fileName) {
    if (!fileName) return std::u16string();
    const std::u16string common = env.CommonAppDataFolder();
    if (common.empty() || !FitsPathLimit(common)) return std::u16string();

    const std::u16string vendor = Join(common, kVendorFolder);
    if (vendor.empty()) return std::u16string();
    EnsureDirectory(env, vendor);

    const std::u16string nameFile = HostFolderPath(env, kHostNameFile);
    const std::u16string hostName =
        nameFile.empty() ? std::u16string(kDefaultHostName)
                         : platform::ProfileReadString(nameFile.c_str(), u"General", u"Name",
                                                       kDefaultHostName, kHostNameUnits);
    const std::u16string hostFolder = Join(vendor, hostName);
    if (hostFolder.empty()) return std::u16string();
    EnsureDirectory(env, hostFolder);

    return Join(hostFolder, fileName);
}

platform::ModuleHandle LoadLanguageLibrary(const platform::HostEnvironment& env,
                                           platform::ModuleState& state) {
    const std::u16string ini = DataFilePath(env, kLanguageFile);
    if (ini.empty()) return nullptr;
    // One unit more than a path may have, so that a longer value is seen and
    // refused instead of being cut to a path that names some other file.
    const std::u16string library =
        platform::ProfileReadString(ini.c_str(), u"Language", u"Path", u"", kMaxPathUnits + 1);
    if (library.empty() || !FitsPathLimit(library)) return nullptr;
    const platform::ModuleHandle handle = env.LoadResourceLibrary(library);
    if (handle) state.resourceModule = handle;
    return handle;
}

}  // namespace quenlith
