#pragma once
// A registry root key of the test's own, removed again when the test ends.
// POSIX: the stand-in on a fresh temp folder. Windows: a new key below
// HKEY_CURRENT_USER\Software\QuenlithTests, deleted with its subtree.

#include <memory>
#include <string>

#include "platform/registry.h"
#include "support/temp_folder.h"

namespace quenlith::test {

class RegistryRoot {
public:
    RegistryRoot();
    ~RegistryRoot();
    RegistryRoot(const RegistryRoot&) = delete;
    RegistryRoot& operator=(const RegistryRoot&) = delete;

    platform::RegistryKey Key() const { return key_; }

private:
#if defined(_WIN32)
    std::u16string path_;
#else
    TempFolder folder_;  // before key_, which is opened on it
#endif
    platform::RegistryKey key_ = nullptr;
};

}  // namespace quenlith::test
