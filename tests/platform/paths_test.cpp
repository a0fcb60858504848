// The platform's own answers to start-up's questions.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"

using quenlith::platform::EntryKind;
using quenlith::platform::SystemEnvironment;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;

namespace {

// Puts questions to the object that SystemEnvironment() returns: what a path is, where this
// program lies, whether a library loads and which folder holds common data. File questions work
// inside a TempFolder, where FilePath serves the standard library and File gives the UTF-16 text
// for the calls under test. Outside Windows the data folder comes from environment variables,
// which ScopedEnv changes for one block, so the nesting of the blocks decides which of them are in
// force.
TEST(SystemEnvironment, FindsFilesAndDirectoriesAndCreatesOneLevel) {
    TempFolder dir;
    const auto& env = SystemEnvironment();
    WriteWholeFile(dir.FilePath("file.txt"), "x");
    EXPECT_EQ(env.FindEntry(dir.Path().u16string()), EntryKind::Directory);
    EXPECT_EQ(env.FindEntry(dir.File("file.txt")), EntryKind::File);
    EXPECT_EQ(env.FindEntry(dir.File("missing")), EntryKind::Missing);

    EXPECT_TRUE(env.MakeDirectory(dir.File("new")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.FilePath("new")));
    EXPECT_FALSE(env.MakeDirectory(dir.File("new")));                           // exists already
    EXPECT_FALSE(env.MakeDirectory((dir.FilePath("a") / "b").u16string()));  // parent missing
    EXPECT_FALSE(std::filesystem::exists(dir.FilePath("a")));
}

TEST(SystemEnvironment, ExecutablePathNamesThisTestProgram) {
    const std::u16string path = SystemEnvironment().ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path)));
    // Only part of the name is compared, so an ending such as .exe does not matter.
    EXPECT_NE(std::filesystem::path(path).filename().string().find("test_platform"), std::string::npos);
}

TEST(SystemEnvironment, MissingLibraryDoesNotLoad) {
    TempFolder dir;
    EXPECT_EQ(SystemEnvironment().LoadResourceLibrary(dir.File("missing.dll")), nullptr);
    EXPECT_EQ(SystemEnvironment().LoadResourceLibrary(u""), nullptr);
}

#if defined(_WIN32)
TEST(SystemEnvironment, CommonAppDataFolderExists) {
    const std::u16string folder = SystemEnvironment().CommonAppDataFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(folder)));
}
#else
// Sets or clears environment variables for one test and restores them after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied, because setenv may invalidate the pointer from getenv. An empty
        // old_ means the variable was not set, which the destructor must tell from one set to
        // empty text.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SystemEnvironment, CommonAppDataFolderStandInIsChosenAndCreated) {
    TempFolder dir;
    const std::string base = dir.Path().string();
    const auto& env = SystemEnvironment();
    {
        ScopedEnv common("QUENLITH_COMMON_APPDATA", (base + "/common/nested/").c_str());
        EXPECT_EQ(env.CommonAppDataFolder(), dir.File("common/nested"));  // created, trailing slash dropped
        EXPECT_TRUE(std::filesystem::is_directory(dir.FilePath("common/nested")));
    }
    // This one lasts to the end of the test, so the blocks below reach XDG_DATA_HOME and, once
    // that is relative too, HOME.
    ScopedEnv relativeCommon("QUENLITH_COMMON_APPDATA", "relative");  // not absolute: ignored
    {
        ScopedEnv xdg("XDG_DATA_HOME", (base + "/xdg").c_str());
        EXPECT_EQ(env.CommonAppDataFolder(), dir.File("xdg"));
    }
    ScopedEnv relativeXdg("XDG_DATA_HOME", "relative");  // not absolute: ignored
    {
        ScopedEnv home("HOME", (base + "/home").c_str());
        EXPECT_EQ(env.CommonAppDataFolder(), dir.File("home/.local/share"));
        EXPECT_TRUE(std::filesystem::is_directory(dir.FilePath("home/.local/share")));
    }
    {
        // Both other variables are relative here, so without HOME no source is left and the answer
        // is empty.
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(env.CommonAppDataFolder(), u"");
    }
    {
        const std::string part(100, 'x');
        // Hides the relative value for this block and adds 303 characters to base: three parts of
        // 100 and three slashes. HOME has its outer value back, so where that is set, the empty
        // answer also shows that a path too long is not passed over for the next source.
        ScopedEnv tooLong("QUENLITH_COMMON_APPDATA", (base + "/" + part + "/" + part + "/" + part).c_str());
        EXPECT_EQ(env.CommonAppDataFolder(), u"");
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / part));  // refused, not created
    }
}
#endif

}  // namespace
