// A registry stand-in on POSIX: a root key is a folder, a key a sub-folder,
// a value a file of raw bytes. Names are matched without regard to the case
// of ASCII letters: an existing entry of another letter case is used rather
// than a second one created.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/text.h"

namespace quenlith::platform {
namespace {

namespace fs = std::filesystem;

// An open key and what it was opened for, as the registry checks it: keys
// from RegistryCreateKey take values, keys from RegistryOpenKey give them.
struct FolderKey {
    fs::path folder;
    bool canRead;
    bool canWrite;
};

// The registry's limit for one key name.
constexpr std::size_t kMaxKeyNameLength = 255;

FolderKey* K(RegistryKey key) { return static_cast<FolderKey*>(key); }

// A name that can stand for one folder entry: nothing that would leave the
// folder or name it.
bool IsSafeName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'/' || c == 0) return false;
    return true;
}

// The entry of `folder` named `name` in any letter case, exact case first.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::u16string& name, bool wantFolder) {
    std::error_code ec;
    const fs::path exact = folder / ToUtf8(name);
    if (fs::is_directory(exact, ec) == wantFolder && fs::exists(exact, ec)) return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) != wantFolder) continue;
        if (EqualsNoCase(FromUtf8(it->path().filename().string()), name)) return it->path();
    }
    return std::nullopt;
}

bool OpenPath(RegistryKey root, const char16_t* path, bool create, RegistryKey* out) {
    if (root == nullptr) return false;
    fs::path folder = K(root)->folder;
    const std::u16string text = path ? std::u16string(path) : std::u16string();
    if (!text.empty() && text[0] == u'\\') return false;  // absolute: not below the root
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\\', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;  // "a\\b" and a trailing backslash
        if (!IsSafeName(component) || component.size() > kMaxKeyNameLength) return false;
        if (auto found = FindEntry(folder, component, true)) {
            folder = *found;
            continue;
        }
        if (!create) return false;
        folder /= ToUtf8(component);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return false;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    *out = new FolderKey{folder, !create, create};
    return true;
}

}  // namespace

RegistryKey RegistryOpenFolderRoot(const char16_t* folder) {
    return new FolderKey{fs::path(ToUtf8(folder)), true, true};
}

bool RegistryCreateKey(RegistryKey root, const char16_t* path, RegistryKey* out) {
    return OpenPath(root, path, true, out);
}

bool RegistryOpenKey(RegistryKey root, const char16_t* path, RegistryKey* out) {
    return OpenPath(root, path, false, out);
}

void RegistryCloseKey(RegistryKey key) { delete K(key); }

bool RegistrySetValue(RegistryKey key, const char16_t* name, const void* data, uint32_t size) {
    if (key == nullptr || !K(key)->canWrite || name == nullptr || (data == nullptr && size > 0))
        return false;
    const std::u16string valueName(name);
    if (!IsSafeName(valueName)) return false;
    const fs::path folder = K(key)->folder;
    fs::path target = folder / ToUtf8(valueName);
    if (auto found = FindEntry(folder, valueName, false)) target = *found;
    std::error_code ec;
    if (fs::is_directory(target, ec)) return false;  // a subkey of that name holds the place

    // Written whole to a temporary file, then renamed over the old value.
    std::string pattern = (folder / ".value-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    const auto* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) ok = false;
        else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(pattern.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(pattern.c_str());
    return ok;
}

bool RegistryQueryValue(RegistryKey key, const char16_t* name, std::vector<uint8_t>& bytes) {
    if (key == nullptr || !K(key)->canRead || name == nullptr) return false;
    const std::u16string valueName(name);
    if (!IsSafeName(valueName)) return false;
    const auto found = FindEntry(K(key)->folder, valueName, false);
    if (!found) return false;
    std::ifstream in(*found, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace quenlith::platform
