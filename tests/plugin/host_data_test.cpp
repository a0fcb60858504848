// Start-up's paths to the host's files, against a host environment whose
// common folder and executable live in a test folder.
#include "plugin/host_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

using quenlith::DataFilePath;
using quenlith::HostFolderPath;
using quenlith::IsDirectory;
using quenlith::LoadLanguageLibrary;
using quenlith::platform::EntryKind;
using quenlith::platform::kPathSeparator;
using quenlith::platform::ModuleHandle;
using quenlith::platform::ModuleState;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;

namespace {

// Puts in one separator without looking at either side, so a name that begins with a backslash
// keeps it after the separator.
std::u16string operator/(const std::u16string& folder, const std::u16string& name) {
    return folder + kPathSeparator + name;
}

// Real files and folders; the common folder, the executable's name and the
// library loader are the test's to choose, and every creation and load is
// recorded.
class FakeEnvironment : public quenlith::platform::HostEnvironment {
public:
    // Left empty, it stands for a common folder that the system could not name.
    std::u16string common;
    std::u16string executable;
    ModuleHandle library = nullptr;
    // The overrides are const, so the records have to be mutable.
    mutable std::vector<std::u16string> created;
    mutable std::vector<std::u16string> loaded;
    mutable std::vector<std::u16string> searched;

    std::u16string CommonAppDataFolder() const override { return common; }
    std::u16string ExecutablePath() const override { return executable; }
    EntryKind FindEntry(const std::u16string& path) const override {
        searched.push_back(path);
        std::error_code error;
        const auto status = std::filesystem::status(std::filesystem::path(path), error);
        // A path that cannot be examined counts as missing, the same as one that does not exist.
        if (error || !std::filesystem::exists(status)) return EntryKind::Missing;
        return std::filesystem::is_directory(status) ? EntryKind::Directory : EntryKind::File;
    }
    bool MakeDirectory(const std::u16string& path) const override {
        // Recorded before the attempt, so the list also holds creations that fail.
        created.push_back(path);
        std::error_code error;
        // Makes one level and does not create parents, so the caller has to ask for the outer
        // folder first.
        return std::filesystem::create_directory(std::filesystem::path(path), error);
    }
    ModuleHandle LoadResourceLibrary(const std::u16string& path) const override {
        // The answer is the same for every path, so tests read the recorded list to learn which
        // file was asked for.
        loaded.push_back(path);
        return library;
    }
};

class HostDataTest : public ::testing::Test {
protected:
    // The common folder starts out empty: the Tamsel folder and the host's folder below it are
    // left for the tested code to create.
    HostDataTest() {
        std::filesystem::create_directory(dir.Path() / "common");
        std::filesystem::create_directory(dir.Path() / "host");
        env.common = dir.Path().u16string() / u"common";
        hostFolder = dir.Path().u16string() / u"host";
        env.executable = hostFolder / u"host.exe";
    }

    void WriteHostName(const std::string& name) {
        WriteWholeFile(dir.Path() / "host" / "appdatadefault.ini", "[General]\r\nName=" + name + "\r\n");
    }

    // The data folder of host `name`, with its Language.ini naming `library`.
    void WriteLanguageFile(const std::u16string& name, const std::u16string& library) {
        const std::filesystem::path folder = std::filesystem::path(env.common / u"Tamsel" / name);
        // Goes straight to the file system and not through env, so these folders do not appear in
        // env.created.
        std::filesystem::create_directories(folder);
        WriteWholeFile(folder / "Language.ini",
                       "[Language]\r\nPath=" + std::filesystem::path(library).string() + "\r\n");
    }

    TempFolder dir;
    FakeEnvironment env;
    std::u16string hostFolder;
};

TEST_F(HostDataTest, WithoutHostFileCreatesTheDefaultHostFolderOnce) {
    const std::u16string expected = env.common / u"Tamsel" / u"Corvessa 5.0" / u"Language.ini";
    EXPECT_EQ(DataFilePath(env, u"Language.ini"), expected);
    // The order counts as well: the host's folder cannot be made before the Tamsel folder that
    // holds it.
    EXPECT_EQ(env.created, (std::vector<std::u16string>{env.common / u"Tamsel",
                                                         env.common / u"Tamsel" / u"Corvessa 5.0"}));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(env.common / u"Tamsel" / u"Corvessa 5.0")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(expected)));  // the file itself is not created

    // With the record emptied, the second call shows that folders already present are found and
    // not created again.
    env.created.clear();
    EXPECT_EQ(DataFilePath(env, u"Language.ini"), expected);
    EXPECT_TRUE(env.created.empty());
}

TEST_F(HostDataTest, HostNameComesFromTheFileBesideTheExecutable) {
    WriteHostName("Studio");
    EXPECT_EQ(DataFilePath(env, u"Language.ini"), env.common / u"Tamsel" / u"Studio" / u"Language.ini");
}

TEST_F(HostDataTest, LongHostNameIsCutTo98Characters) {
    WriteHostName(std::string(150, 'n'));
    EXPECT_EQ(DataFilePath(env, u"x.ini"), env.common / u"Tamsel" / std::u16string(98, u'n') / u"x.ini");
}

TEST_F(HostDataTest, NullNameOrUnknownCommonFolderGivesNoPathAndCreatesNothing) {
    // The common folder is still known here, so the null name alone causes the refusal; the next
    // call tests the opposite case.
    EXPECT_EQ(DataFilePath(env, nullptr), u"");
    env.common.clear();
    EXPECT_EQ(DataFilePath(env, u"Language.ini"), u"");
    EXPECT_TRUE(env.created.empty());
}

// The common folder padded to a chosen length; with the default host name the
// data file's path is that length + 33 units.
TEST_F(HostDataTest, PathsBeyondThePathLimitAreRefusedNotCut) {
    const std::u16string base = dir.Path().u16string();
    // The length covers the base, one separator and the padding. It must exceed the base's size,
    // or the unsigned subtraction wraps round.
    auto padded = [&](std::size_t length) { return base / std::u16string(length - base.size() - 1, u'p'); };
    const std::size_t tail = std::u16string(u"/Tamsel/Corvessa 5.0/Language.ini").size();

    // The tail is 33 units, so the common folder gets 226 and the whole path 226 + 33 = 259.
    env.common = padded(259 - tail);  // 259 units: the longest path that fits
    std::filesystem::create_directory(std::filesystem::path(env.common));
    const std::u16string fits = DataFilePath(env, u"Language.ini");
    EXPECT_EQ(fits.size(), 259u);
    EXPECT_EQ(fits, env.common / u"Tamsel" / u"Corvessa 5.0" / u"Language.ini");

    struct Case {
        std::size_t commonLength;
        std::string hostName;  // empty: no host file
        // Folders are asked for from the outside in until one is too long. From 227 units come 234
        // and 247, both allowed, and a file of 260. From 200 come 207, then 207 + 99 = 306. From
        // 253 comes 260 at once.
        std::size_t foldersCreated;
    };
    // 260 units for the file; the host folder past the limit; Tamsel past it.
    for (const Case& c : {Case{260 - tail, "", 2}, Case{200, std::string(98, 'h'), 1},
                          Case{260 - 7, "", 0}}) {
        SCOPED_TRACE(c.commonLength);
        // Unlike the folder above, this one is not made on disk, so the creations below it fail.
        // The counts are of attempts, and a failed attempt does not stop the next.
        env.common = padded(c.commonLength);
        env.created.clear();
        // Removes the host name left by the case before, so that an empty hostName really means
        // the default.
        std::filesystem::remove(dir.Path() / "host" / "appdatadefault.ini");
        if (!c.hostName.empty()) WriteHostName(c.hostName);
        EXPECT_EQ(DataFilePath(env, u"Language.ini"), u"");
        EXPECT_EQ(env.created.size(), c.foldersCreated);
        for (const auto& folder : env.created) EXPECT_LT(folder.size(), 260u);
    }
}

// A drive letter, a colon and a backslash mark a name as complete. Other names go below the host's
// folder, even those starting with one or two backslashes.
TEST_F(HostDataTest, HostFolderPathResolvesNamesWithoutDriveLetter) {
    struct Case {
        const char16_t* name;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"D:\\x.ini", u"D:\\x.ini"},
        {u"x.ini", hostFolder / u"x.ini"},
        {u"sub\\x.ini", hostFolder / u"sub\\x.ini"},
        {u"\\\\server\\share\\x.ini", hostFolder / u"\\\\server\\share\\x.ini"},
        {u"\\dir\\x.ini", hostFolder / u"\\dir\\x.ini"},
        {u"C:", hostFolder / u"C:"},  // too short for a drive and a name
    };
    // The name is printed through a path because a char16_t string has no readable stream output.
    for (const Case& c : cases) EXPECT_EQ(HostFolderPath(env, c.name), c.expected) << std::filesystem::path(c.name);
    // Where the separator is a slash, a leading slash also marks a complete path.
    if (kPathSeparator == u'/') {
        EXPECT_EQ(HostFolderPath(env, u"/etc/x.ini"), u"/etc/x.ini");
    }
    EXPECT_EQ(HostFolderPath(env, nullptr), u"");
}

TEST_F(HostDataTest, HostFolderPathWithoutAUsableExecutableName) {
    env.executable = u"host.exe";  // no folder: the name alone
    EXPECT_EQ(HostFolderPath(env, u"x.ini"), u"x.ini");
    env.executable.clear();  // unknown: nothing to resolve against
    EXPECT_EQ(HostFolderPath(env, u"x.ini"), u"");
    env.executable = hostFolder / u"host.exe";
    // Folder, separator and name add up to exactly 259 units; the extra x below makes 260, which
    // is refused and not shortened.
    const std::u16string longName(259 - hostFolder.size() - 1, u'x');
    EXPECT_EQ(HostFolderPath(env, longName.c_str()), hostFolder / longName);
    EXPECT_EQ(HostFolderPath(env, (longName + u"x").c_str()), u"");
}

TEST_F(HostDataTest, IsDirectoryIgnoresOneTrailingSeparator) {
    WriteWholeFile(dir.Path() / "host" / "file.txt", "x");
    const std::u16string file = hostFolder / u"file.txt";
    EXPECT_TRUE(IsDirectory(env, hostFolder));
    EXPECT_TRUE(IsDirectory(env, hostFolder + kPathSeparator));
    EXPECT_FALSE(IsDirectory(env, file));
    // Dropping the separator must not turn a file into a folder: what is left is still looked up.
    EXPECT_FALSE(IsDirectory(env, file + kPathSeparator));
    EXPECT_FALSE(IsDirectory(env, hostFolder / u"missing"));
    EXPECT_FALSE(IsDirectory(env, u""));
    // The calls above have filled the record, so it is emptied before the check that the long path
    // causes no lookup.
    env.searched.clear();
    EXPECT_FALSE(IsDirectory(env, hostFolder / std::u16string(300, u'x')));
    EXPECT_TRUE(env.searched.empty());  // refused without a search
}

TEST_F(HostDataTest, LanguageLibraryNamedByTheHostBecomesTheResourceModule) {
    // Its address serves as a library handle that differs from both null and the module's starting
    // handle.
    int libraryStandIn = 0;
    env.library = &libraryStandIn;
    // The whole chain is used: the file beside the executable gives the host's name, the name
    // gives the data folder, and Language.ini there gives the library.
    WriteHostName("Studio");
    const std::u16string library = hostFolder / u"lang.dll";
    WriteLanguageFile(u"Studio", library);
    ModuleState state{reinterpret_cast<ModuleHandle>(0x1234)};
    EXPECT_EQ(LoadLanguageLibrary(env, state), &libraryStandIn);
    EXPECT_EQ(env.loaded, std::vector<std::u16string>{library});
    EXPECT_EQ(state.resourceModule, &libraryStandIn);
}

TEST_F(HostDataTest, WithoutALoadableLanguageLibraryTheResourceModuleStays) {
    // env.library stays null throughout this test, so each load that is tried fails.
    const auto own = reinterpret_cast<ModuleHandle>(0x1234);
    {  // no Language.ini: nothing to load
        ModuleState state{own};
        EXPECT_EQ(LoadLanguageLibrary(env, state), nullptr);
        EXPECT_TRUE(env.loaded.empty());
        EXPECT_EQ(state.resourceModule, own);
    }
    {  // a path that does not load
        // No host name was written, so Language.ini is looked for in the default host's folder.
        WriteLanguageFile(u"Corvessa 5.0", hostFolder / u"missing.dll");
        ModuleState state{own};
        EXPECT_EQ(LoadLanguageLibrary(env, state), nullptr);
        // One recorded load shows that the path was read and tried, so the null result comes from
        // the loader.
        EXPECT_EQ(env.loaded.size(), 1u);
        EXPECT_EQ(state.resourceModule, own);
    }
}

TEST_F(HostDataTest, LanguageLibraryPathBeyondThePathLimitIsNotLoaded) {
    int libraryStandIn = 0;
    // The loader would succeed here, so a null result can only mean that the path was refused
    // beforehand.
    env.library = &libraryStandIn;
    const std::u16string longest = hostFolder / std::u16string(259 - hostFolder.size() - 1, u'l');
    // The paths have 260 and 265 units. Cut to 259, either would become the longest allowed name,
    // which the loader would accept.
    for (const std::u16string& library : {longest + u"l", longest + u"ll.dll"}) {
        WriteLanguageFile(u"Corvessa 5.0", library);
        ModuleState state{nullptr};
        EXPECT_EQ(LoadLanguageLibrary(env, state), nullptr);
        EXPECT_TRUE(env.loaded.empty());  // not cut to another file's name
        EXPECT_EQ(state.resourceModule, nullptr);
    }
    // The same file now names a path of exactly 259 units, which shows that the limit itself is
    // still allowed.
    WriteLanguageFile(u"Corvessa 5.0", longest);
    ModuleState state{nullptr};
    EXPECT_EQ(LoadLanguageLibrary(env, state), &libraryStandIn);
    EXPECT_EQ(env.loaded, std::vector<std::u16string>{longest});
}

}  // namespace
