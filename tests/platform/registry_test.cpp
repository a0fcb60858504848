// Registry keys and values as the serializer uses them: against the real
// registry under Wine and against our folder stand-in natively.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/registry_root.h"
#include "support/temp_folder.h"

using namespace quenlith::platform;
using quenlith::test::RegistryRoot;

namespace {
// Creates, opens, writes and queries registry keys below a root made for each test. WithKey gets a
// key, hands it to a lambda and closes it again. A key from RegistryCreateKey is for writing and
// one from RegistryOpenKey for reading, which is why the tests store values in one block and check
// them in the next. The tests outside Windows open a folder as the root themselves and then look
// at the folders and files left on disk.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// Opens (or creates) a key, runs `body` on it and closes it.
template <typename Body>
void WithKey(RegistryKey root, const char16_t* path, bool create, Body body) {
    RegistryKey key = nullptr;
    // A failed ASSERT returns from WithKey alone: the body is skipped, but the calling test goes
    // on.
    ASSERT_TRUE(create ? RegistryCreateKey(root, path, &key) : RegistryOpenKey(root, path, &key));
    // An ASSERT that fails inside the body leaves only the lambda, so the key is still closed.
    body(key);
    RegistryCloseKey(key);
}
}  // namespace

TEST(Registry, KeyPathsAreCreatedOnDemandAndOpenedInAnyCase) {
    RegistryRoot root;
    RegistryKey key = nullptr;
    // Opening must not create the path; it exists only after the next step.
    EXPECT_FALSE(RegistryOpenKey(root.Key(), u"One\\Two", &key));
    WithKey(root.Key(), u"One\\Two", true, [](RegistryKey k) {
        EXPECT_TRUE(RegistrySetValue(k, u"Value", "\x01\x02\x03", 3));
    });
    WithKey(root.Key(), u"one\\TWO", false, [](RegistryKey k) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RegistryQueryValue(k, u"VALUE", bytes));
        EXPECT_EQ(bytes, Bytes({1, 2, 3}));
        EXPECT_FALSE(RegistryQueryValue(k, u"Other", bytes));
    });
    // Creating again in another letter case reuses the key.
    WithKey(root.Key(), u"ONE\\two", true, [](RegistryKey k) {
        EXPECT_TRUE(RegistrySetValue(k, u"Second", "\x04", 1));
    });
    // Had the other letter case made a second key, one of these two values would be missing here.
    WithKey(root.Key(), u"One\\Two", false, [](RegistryKey k) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(RegistryQueryValue(k, u"value", bytes));
        EXPECT_TRUE(RegistryQueryValue(k, u"second", bytes));
    });
}

TEST(Registry, KeysAreOpenedForWritingOrForReading) {
    RegistryRoot root;
    // A key from RegistryCreateKey cannot be read, not even for the value just written through it.
    WithKey(root.Key(), u"K", true, [](RegistryKey k) {
        EXPECT_TRUE(RegistrySetValue(k, u"V", "\x01", 1));
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(RegistryQueryValue(k, u"V", bytes));
    });
    WithKey(root.Key(), u"K", false, [](RegistryKey k) {
        EXPECT_FALSE(RegistrySetValue(k, u"V", "\x02", 1));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RegistryQueryValue(k, u"V", bytes));
        // Still 1, so the refused write of 2 changed nothing.
        EXPECT_EQ(bytes, Bytes({1}));
    });
}

TEST(Registry, ValuesAreReplacedWholeAndMayBeEmpty) {
    RegistryRoot root;
    WithKey(root.Key(), u"K", true, [](RegistryKey k) {
        ASSERT_TRUE(RegistrySetValue(k, u"V", "\x01\x02\x03\x04", 4));
        // The name differs only in case, so this replaces V. The shorter value must leave no tail:
        // the query below gives {9}, not {9, 2, 3, 4}.
        ASSERT_TRUE(RegistrySetValue(k, u"v", "\x09", 1));
        ASSERT_TRUE(RegistrySetValue(k, u"Empty", nullptr, 0));
    });
    WithKey(root.Key(), u"K", false, [](RegistryKey k) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RegistryQueryValue(k, u"V", bytes));
        EXPECT_EQ(bytes, Bytes({9}));
        // An empty value exists, so the query succeeds. bytes still holds the 9 from the query
        // before and has to be cleared.
        ASSERT_TRUE(RegistryQueryValue(k, u"Empty", bytes));
        EXPECT_TRUE(bytes.empty());
    });
}

TEST(Registry, NullOrEmptyPathIsTheRootItself) {
    RegistryRoot root;
    // A is written through the null path and read through the empty one, so both must lead to the
    // same key.
    WithKey(root.Key(), nullptr, true, [](RegistryKey k) { EXPECT_TRUE(RegistrySetValue(k, u"A", "\x05", 1)); });
    WithKey(root.Key(), u"", false, [](RegistryKey k) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RegistryQueryValue(k, u"A", bytes));
        EXPECT_EQ(bytes, Bytes({5}));
    });
}

TEST(Registry, PathsThatCannotBeKeysAreRefused) {
    RegistryRoot root;
    // A registry key name may have at most 255 characters.
    const std::u16string tooLong(300, u'x');
    for (const std::u16string& path : {std::u16string(u"\\Absolute"), tooLong}) {
        RegistryKey key = nullptr;
        EXPECT_FALSE(RegistryCreateKey(root.Key(), path.c_str(), &key));
    }
}

#if !defined(_WIN32)
TEST(RegistryFolders, ComponentsCannotLeaveTheRoot) {
    quenlith::test::TempFolder dir;
    std::filesystem::create_directory(dir.Path() / "root");
    RegistryKey root = RegistryOpenFolderRoot((dir.Path() / "root").u16string().c_str());
    // Create and open must both refuse these. The dot names could climb out of the root, as
    // a\..\..\b would, and a slash separates folders on POSIX although key paths are split at
    // backslashes.
    for (const char16_t* path : {u"..", u"a\\..\\..\\b", u".", u"a/b", u"..\\x", u"/tmp", u"\\x"}) {
        RegistryKey key = nullptr;
        EXPECT_FALSE(RegistryCreateKey(root, path, &key))
            << std::filesystem::path(std::u16string(path)).string();
        EXPECT_FALSE(RegistryOpenKey(root, path, &key));
    }
    RegistryKey key = nullptr;
    ASSERT_TRUE(RegistryCreateKey(root, u"a\\\\b\\", &key));  // empty components are skipped
    EXPECT_FALSE(RegistrySetValue(key, u"..", "x", 1));
    EXPECT_FALSE(RegistrySetValue(key, u"a/b", "x", 1));
    EXPECT_TRUE(RegistrySetValue(key, u"back\\slash", "x", 1));  // a value name may hold one
    RegistryCloseKey(key);
    // Nothing escaped: the only entry beside the root is the root.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(e.path().filename(), "root");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "root" / "a" / "b"));
    // On POSIX a backslash is an ordinary character in a file name, so this is one file in b, not
    // a file slash in a folder back.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path() / "root" / "a" / "b" / "back\\slash"));
    RegistryCloseKey(root);
}

// The stand-in keeps subkeys and values in one folder: a value cannot take
// the exact name of a subkey (the registry would keep both).
TEST(RegistryFolders, ARootThatIsNoFolderFailsAndAValueCannotReplaceAKey) {
    quenlith::test::TempFolder dir;
    quenlith::test::WriteWholeFile(dir.FilePath("file"), "x");
    // The result is not checked here: a file as root has to show as a failure when a key is
    // created below it.
    RegistryKey fileRoot = RegistryOpenFolderRoot(dir.File("file").c_str());
    RegistryKey key = nullptr;
    EXPECT_FALSE(RegistryCreateKey(fileRoot, u"Sub", &key));
    RegistryCloseKey(fileRoot);

    RegistryKey root = RegistryOpenFolderRoot(dir.Path().u16string().c_str());
    ASSERT_TRUE(RegistryCreateKey(root, u"Taken", &key));
    RegistryCloseKey(key);
    // The root itself serves as a key here, so the value Taken would need the very path that the
    // subkey's folder has.
    EXPECT_FALSE(RegistrySetValue(root, u"Taken", "x", 1));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "Taken"));
    RegistryCloseKey(root);
}
#endif
