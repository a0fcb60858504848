#pragma once
// A fresh, empty folder for one test, removed again when the test ends.

#include <filesystem>
#include <string>

namespace quenlith::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Full path of a file in the folder, as UTF-16 for the module's calls.
    std::u16string File(const std::string& name) const { return (path_ / name).u16string(); }
    std::filesystem::path FilePath(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace quenlith::test
