// The typed value serializer over its three stores: the settings tree, the
// registry (the real one under Wine, our stand-in natively) and INI files.
#include "settings/ValueSerializer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"
#include "quenlith/quenlith_tree.h"
#include "support/registry_root.h"
#include "support/temp_folder.h"

using quenlith::ReadValues;
using quenlith::ValueRef;
using quenlith::WriteValues;
using quenlith::test::ReadWholeFile;
using quenlith::test::RegistryRoot;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;
namespace platform = quenlith::platform;

namespace {

// Writes values through the serializer, reads them back and, where the stored form matters, looks
// at the raw tree, registry or file. A type string, a name list and a value list are matched by
// position, and the store is chosen by which arguments are not null. Stores hides that choice, so
// one test body can loop over kStores. A block that is read back belongs to the caller, which is
// why the tests hand its pointer to a unique_ptr before checking it.
enum class Store { Tree, Registry, Ini };
const char* StoreName(Store s) { return s == Store::Tree ? "tree" : s == Store::Registry ? "registry" : "INI"; }
constexpr Store kStores[] = {Store::Tree, Store::Registry, Store::Ini};

// One store of each kind, and the store arguments that select it.
struct Stores {
    TempFolder folder;
    RegistryRoot registry;
    enXml tree;
    // Built from folder, which must therefore stay declared above it.
    std::u16string ini = folder.File("values.ini");

    // Passes null for the stores that are not wanted, since the serializer would otherwise pick by
    // its own precedence. The section is needed by the registry and the INI file; the tree does
    // without.
    int Write(Store s, const char16_t* types, quenlith::NameList names, quenlith::ValueList values) {
        switch (s) {
            case Store::Tree: return WriteValues(nullptr, nullptr, nullptr, &tree, names, types, values);
            case Store::Registry:
                return WriteValues(nullptr, u"Section", registry.Key(), nullptr, names, types, values);
            case Store::Ini: return WriteValues(ini.c_str(), u"Section", nullptr, nullptr, names, types, values);
        }
        // Not reached for the three stores; -1 differs from both results the serializer gives, 0
        // and 1.
        return -1;
    }
    void Read(Store s, const char16_t* types, quenlith::NameList names, quenlith::ValueList values) {
        switch (s) {
            case Store::Tree: ReadValues(nullptr, nullptr, nullptr, &tree, names, types, values); break;
            case Store::Registry:
                ReadValues(nullptr, u"Section", registry.Key(), nullptr, names, types, values);
                break;
            case Store::Ini: ReadValues(ini.c_str(), u"Section", nullptr, nullptr, names, types, values); break;
        }
    }
};

// Which of the names the store holds a value for (integers only).
std::vector<int32_t> ReadBack(Stores& stores, Store s, const std::vector<const char16_t*>& names) {
    std::vector<int32_t> out;
    for (const char16_t* name : names) {
        // A missing integer leaves its variable alone, so -999 coming back means that nothing was
        // stored under the name.
        int32_t v = -999;
        // Each name is read by a call of its own, so its result does not depend on the others.
        stores.Read(s, u"INT", {name}, {&v});
        out.push_back(v);
    }
    return out;
}

}  // namespace

TEST(SerializerWords, SplittingAndMatchingInEveryStore) {
    struct Case {
        const char16_t* types;
        std::vector<int32_t> stored;  // per name: its value, or -999 when not written
    } cases[] = {
        {u"DWORD DWORD DWORD DWORD DWORD ", {1, 2, 3, 4, 5}},
        {u"DWORD DWORD", {1, 2, -999, -999, -999}},
        {u"DWORD  DWORD", {1, -999, 3, -999, -999}},   // two blanks: an empty word
        {u" DWORD", {-999, 2, -999, -999, -999}},       // leading blank: the first word is empty
        {u"dword Dword uint Int iNT", {1, 2, 3, 4, 5}},
        {u"LONG DWORD", {-999, 2, -999, -999, -999}},  // unknown words take their position
        {u"DWORD\tDWORD INT", {-999, 2, -999, -999, -999}},  // only U+0020 separates
        {u"FLOAT INT", {-999, 2, -999, -999, -999}},    // a word of another type than its value
        {u"", {-999, -999, -999, -999, -999}},
    };
    const std::vector<const char16_t*> names = {u"A", u"B", u"C", u"D", u"E"};
    for (Store s : kStores)
        for (const Case& c : cases) {
            // New stores for each case, or values from the case before would look like values
            // written by this one.
            Stores stores;
            // Each value equals its position, so a word matched with the wrong name shows as a
            // wrong number.
            int32_t a = 1, b = 2, cc = 3, d = 4, e = 5;
            // Unknown, empty and mismatched words are skipped without being an error: the call
            // reports success even when it stores nothing.
            EXPECT_EQ(stores.Write(s, c.types, names, {&a, &b, &cc, &d, &e}), 1);
            EXPECT_EQ(ReadBack(stores, s, names), c.stored)
                << StoreName(s) << " '" << std::string(c.types, c.types + std::char_traits<char16_t>::length(c.types)) << "'";
        }
}

TEST(SerializerWords, TheModulesTypeStringHasFiveWordsAndTheTrailingBlankNoSixth) {
    Stores stores;
    // A sixth name and value are on offer, so the type string alone decides that five are written.
    int32_t v[6] = {1, 2, 3, 4, 5, 6};
    stores.Write(Store::Tree, u"DWORD DWORD DWORD DWORD DWORD ", {u"a", u"b", u"c", u"d", u"e", u"f"},
                 {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]});
    int count = 0;
    for (coTree* c = stores.tree.FirstChild(); c != nullptr; c = c->NextSibling()) ++count;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(stores.tree.FindChild(u"f"), nullptr);
}

TEST(SerializerWords, WordsBeyondTheListsAreNotHandled) {
    Stores stores;
    int32_t a = 1, b = 2;
    // The shortest of the three lists sets the limit: here two names, in the next call a single
    // value.
    stores.Write(Store::Tree, u"INT INT INT", {u"A", u"B"}, {&a, &b});  // three words, two names
    stores.Write(Store::Tree, u"INT INT", {u"C", u"D"}, {&a});
    EXPECT_NE(stores.tree.FindChild(u"B"), nullptr);
    EXPECT_NE(stores.tree.FindChild(u"C"), nullptr);
    EXPECT_EQ(stores.tree.FindChild(u"D"), nullptr);
}

TEST(SerializerWords, TypeStringIsCutAt1023Characters) {
    // 1020 empty words, then a word: ending at 1025 it is cut to "DWO", at 1020 it stays.
    for (std::size_t blanks : {1015u, 1020u}) {
        Stores stores;
        const std::u16string types = std::u16string(blanks, u' ') + u"DWORD";
        // Each leading blank makes one empty word that takes a position, so the real word has
        // index blanks and needs that many names before it.
        std::vector<const char16_t*> names(blanks + 1, u"Unused");
        names[blanks] = u"Last";
        std::vector<int32_t> storage(blanks + 1, 5);
        std::vector<ValueRef> values;
        // The loop variable must be a reference: each ValueRef has to point into storage, which is
        // not resized afterwards, and not at a copy that dies with the iteration.
        for (int32_t& v : storage) values.emplace_back(&v);
        stores.Write(Store::Tree, types.c_str(), names, values);
        EXPECT_EQ(stores.tree.FindChild(u"Last") != nullptr, blanks == 1015u) << blanks;
        EXPECT_EQ(stores.tree.FindChild(u"Unused"), nullptr);
    }
}

TEST(SerializerStores, NoStoreSelectedDoesNothingAndReportsSuccess) {
    int32_t v = 3;
    EXPECT_EQ(WriteValues(nullptr, u"S", nullptr, nullptr, {u"A"}, u"INT", {&v}), 1);
    // The section name alone selects nothing; it takes a file, a key or a tree.
    ReadValues(nullptr, u"S", nullptr, nullptr, {u"A"}, u"INT", {&v});
    EXPECT_EQ(v, 3);
}

TEST(SerializerStores, TheTreeTakesPrecedenceThenTheRegistryThenTheIni) {
    Stores stores;
    int32_t v = 42;
    // All three stores are offered and the tree alone is written: the serializer picks one and
    // does not copy to the rest.
    ASSERT_EQ(WriteValues(stores.ini.c_str(), u"Section", stores.registry.Key(), &stores.tree, {u"A"},
                          u"INT", {&v}),
              1);
    EXPECT_EQ(ReadBack(stores, Store::Tree, {u"A"}), std::vector<int32_t>{42});
    EXPECT_EQ(ReadBack(stores, Store::Registry, {u"A"}), std::vector<int32_t>{-999});
    EXPECT_EQ(ReadBack(stores, Store::Ini, {u"A"}), std::vector<int32_t>{-999});
    // A new value, so the registry read below cannot be satisfied by anything from the first
    // write.
    v = 43;
    WriteValues(stores.ini.c_str(), u"Section", stores.registry.Key(), nullptr, {u"A"}, u"INT", {&v});
    EXPECT_EQ(ReadBack(stores, Store::Registry, {u"A"}), std::vector<int32_t>{43});
    EXPECT_EQ(ReadBack(stores, Store::Ini, {u"A"}), std::vector<int32_t>{-999});
}

TEST(SerializerStores, EveryTypeRoundTripsInEveryStore) {
    for (Store s : kStores) {
        SCOPED_TRACE(StoreName(s));
        Stores stores;
        // The largest 32-bit value has the same bits as -1. The tree holds it as the signed text,
        // and reading that back restores the unsigned value.
        uint32_t dword = 4294967295u;
        int32_t integer = -37;
        float f = 0.25f;
        double d = 3.14159265;
        std::u16string text = u"A string longer than thirty-one characters, kept whole";
        // The last byte is zero, so a reader that took the block for a terminated string would
        // lose it.
        uint8_t bytes[] = {0x01, 0x02, 0x03, 0xAB, 0x00};
        LssBlock blob{5, bytes};
        const char16_t* names[] = {u"Dword", u"Int", u"Float", u"Double", u"Text", u"Blob"};
        ASSERT_EQ(stores.Write(s, u"DWORD INT FLOAT DOUBLE STRING LSS", names,
                               {&dword, &integer, &f, &d, &text, &blob}),
                  1);

        uint32_t dword2 = 0;
        int32_t integer2 = 0;
        float f2 = 0;
        double d2 = 0;
        std::u16string text2;
        // A size no read should give, so a block that was not touched would be noticed.
        LssBlock blob2{-1, nullptr};
        // The type words are in lower case here and in upper case in the write, as they match
        // without regard to case.
        stores.Read(s, u"dword int float double string lss", names,
                    {&dword2, &integer2, &f2, &d2, &text2, &blob2});
        // Takes ownership before the checks, so the buffer is freed even when an ASSERT leaves the
        // test early.
        std::unique_ptr<uint8_t[]> owned(blob2.data);
        if (s == Store::Tree) {
            std::u16string stored;
            ASSERT_TRUE(stores.tree.GetString(u"Dword", stored));
            EXPECT_EQ(stored, u"-1");
        }
        EXPECT_EQ(dword2, 4294967295u);
        EXPECT_EQ(integer2, -37);
        EXPECT_EQ(f2, 0.25f);
        // Text stores keep six significant digits; the registry keeps the bits.
        EXPECT_EQ(d2, s == Store::Registry ? 3.14159265 : 3.14159);
        EXPECT_EQ(text2, text);
        ASSERT_EQ(blob2.size, 5);
        ASSERT_NE(blob2.data, nullptr);
        EXPECT_EQ(std::memcmp(blob2.data, bytes, 5), 0);
    }
}

TEST(SerializerStores, MissingValuesKeepWhatTheyHeldWithTheStoresOwnExceptions) {
    for (Store s : kStores) {
        SCOPED_TRACE(StoreName(s));
        Stores stores;
        int32_t marker = 1;
        stores.Write(s, u"INT", {u"Present"}, {&marker});  // the key exists, the values do not
        int32_t i = 11;
        // More digits than six, so a trip through text is visible: 1.23456789 comes back as
        // 1.23457.
        float f = 1.23456789f;
        double d = 1.23456789;
        std::u16string text = u"kept";
        uint8_t sentinel = 0;
        LssBlock blob{9, &sentinel};
        stores.Read(s, u"INT FLOAT DOUBLE STRING LSS", {u"I", u"F", u"D", u"S", u"Blob"},
                    {&i, &f, &d, &text, &blob});
        // The sentinel is a local variable and must not be deleted, so the pointer is owned only
        // when the read has replaced it.
        std::unique_ptr<uint8_t[]> owned(blob.data == &sentinel ? nullptr : blob.data);
        EXPECT_EQ(i, 11);
        // Size is the exception to keeping the old value: a missing block sets it to 0 in each
        // store, whatever it held before.
        EXPECT_EQ(blob.size, 0);
        if (s == Store::Ini) {
            // Defaults pass through their "%g" text; a missing string is empty;
            // a missing block gets a new empty buffer.
            EXPECT_EQ(f, 1.23457f);
            EXPECT_EQ(d, 1.23457);
            EXPECT_EQ(text, u"");
            EXPECT_NE(blob.data, nullptr);
            EXPECT_NE(blob.data, &sentinel);
        } else {
            EXPECT_EQ(f, 1.23456789f);
            EXPECT_EQ(d, 1.23456789);
            EXPECT_EQ(text, u"kept");
            EXPECT_EQ(blob.data, nullptr);
        }
    }
}

TEST(SerializerLss, TreeFormAndReadBack) {
    Stores stores;
    uint8_t bytes[] = {0x01, 0x02, 0x03};
    LssBlock blob{3, bytes};
    stores.Write(Store::Tree, u"LSS", {u"Blob"}, {&blob});
    int32_t size = 0;
    std::u16string data;
    // A block is stored as two values, its size and its bytes as hexadecimal text, each under its
    // own prefix. Nothing is stored under the plain name.
    ASSERT_TRUE(stores.tree.GetInt(u"SIZE_LSS_Blob", size));
    ASSERT_TRUE(stores.tree.GetString(u"DATA_LSS_Blob", data));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(data, u"010203");
    EXPECT_EQ(stores.tree.FindChild(u"Blob"), nullptr);

    // A size larger than the text supplies: the rest of the buffer is zero.
    stores.tree.SetInt(u"SIZE_LSS_Blob", 5);
    LssBlock back;
    stores.Read(Store::Tree, u"LSS", {u"Blob"}, {&back});
    std::unique_ptr<uint8_t[]> owned(back.data);
    ASSERT_EQ(back.size, 5);
    const uint8_t expected[] = {1, 2, 3, 0, 0};
    EXPECT_EQ(std::memcmp(back.data, expected, 5), 0);
}

TEST(SerializerLss, UnsafeStoredSizesReadAsAnEmptyBlock) {
    // Size text a host or another writer could leave: negative or absurd.
    for (const char16_t* sizeText : {u"-1", u"-2147483648", u"2147483647", u"16777217"}) {
        for (Store s : kStores) {
            SCOPED_TRACE(StoreName(s));
            Stores stores;
            // The registry keeps the size as four raw bytes where the other stores keep text, so
            // the same number is needed in binary form.
            const int32_t size = quenlith::ParseInt(sizeText);
            switch (s) {
                case Store::Tree: stores.tree.SetString(u"SIZE_LSS_Blob", sizeText); break;
                case Store::Registry: {
                    platform::RegistryKey key = nullptr;
                    ASSERT_TRUE(platform::RegistryCreateKey(stores.registry.Key(), u"Section", &key));
                    platform::RegistrySetValue(key, u"SIZE_LSS_Blob", &size, 4);
                    platform::RegistryCloseKey(key);
                    break;
                }
                case Store::Ini:
                    platform::ProfileWriteString(stores.ini.c_str(), u"Section", u"SIZE_LSS_Blob", sizeText);
                    break;
            }
            // The address of a local marks the old pointer, so the test can tell a pointer set to
            // null from one left alone.
            uint8_t sentinel = 0;
            LssBlock blob{7, &sentinel};
            stores.Read(s, u"LSS", {u"Blob"}, {&blob});
            EXPECT_EQ(blob.size, 0);
            // A refused size gives a null pointer in all three stores, while a block missing from
            // an INI file gets an empty buffer.
            EXPECT_EQ(blob.data, nullptr);
        }
    }
}

TEST(SerializerLss, BlocksThatCannotBeReadAreWrittenEmpty) {
    for (Store s : kStores) {
        SCOPED_TRACE(StoreName(s));
        Stores stores;
        // Two ways a block can be unreadable: a size below zero, and a size above zero with no
        // bytes behind it.
        LssBlock negative{-5, nullptr};
        LssBlock missingBytes{4, nullptr};
        stores.Write(s, u"LSS LSS", {u"Neg", u"Null"}, {&negative, &missingBytes});
        // Both start at size 1, so the zeros checked below must come from the read.
        LssBlock a{1, nullptr}, b{1, nullptr};
        stores.Read(s, u"LSS LSS", {u"Neg", u"Null"}, {&a, &b});
        std::unique_ptr<uint8_t[]> ownA(a.data), ownB(b.data);
        EXPECT_EQ(a.size, 0);
        EXPECT_EQ(b.size, 0);
    }
}

// Reading refuses blocks above kMaxLssBytes, so writing refuses them too,
// and the whole list with them: nothing is stored that would read back
// empty. The largest block that is written reads back whole.
TEST(SerializerLss, WriterAndReaderAgreeOnTheLargestBlock) {
    // One byte more than the limit, so the same array serves the refused block and the largest
    // accepted one.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(quenlith::kMaxLssBytes) + 1);
    // The first term repeats every 256 bytes. The second shifts the pattern by one every 8192
    // bytes, so a piece copied to the wrong place is noticed: byte 0 is 0 and byte 8192 is 1.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
    for (Store s : kStores) {
        SCOPED_TRACE(StoreName(s));
        Stores stores;
        int32_t before = 5;
        LssBlock tooLarge{quenlith::kMaxLssBytes + 1, bytes.data()};
        // The integer comes first in the list and is still not stored, so the sizes have to be
        // checked before the first value is written.
        EXPECT_EQ(stores.Write(s, u"INT LSS", {u"Before", u"Blob"}, {&before, &tooLarge}), 0);
        // The size of a block is an ordinary integer in the store, so it can be looked up by its
        // full name.
        EXPECT_EQ(ReadBack(stores, s, {u"Before", u"SIZE_LSS_Blob"}), (std::vector<int32_t>{-999, -999}));
    }
    Stores stores;
    LssBlock largest{quenlith::kMaxLssBytes, bytes.data()};
    ASSERT_EQ(stores.Write(Store::Tree, u"LSS", {u"Blob"}, {&largest}), 1);
    LssBlock back;
    stores.Read(Store::Tree, u"LSS", {u"Blob"}, {&back});
    std::unique_ptr<uint8_t[]> owned(back.data);
    ASSERT_EQ(back.size, quenlith::kMaxLssBytes);
    EXPECT_EQ(std::memcmp(back.data, bytes.data(), static_cast<std::size_t>(back.size)), 0);
}

TEST(SerializerRegistry, KeyThatCannotBeCreatedWritesNothingAndReturnsZero) {
    RegistryRoot root;
    int32_t v = 5;
    const std::u16string longComponent(300, u'k');  // beyond the 255 characters of a key name
    // Two ways to fail: a path that starts with a backslash, and a good first component followed
    // by one that is too long.
    for (const std::u16string& path : {std::u16string(u"\\Absolute"), u"Ok\\" + longComponent}) {
        EXPECT_EQ(WriteValues(nullptr, path.c_str(), root.Key(), nullptr, {u"A"}, u"INT", {&v}), 0);
        int32_t back = 9;
        // A key that cannot be opened reads like a missing value and leaves the variable alone.
        ReadValues(nullptr, path.c_str(), root.Key(), nullptr, {u"A"}, u"INT", {&back});
        EXPECT_EQ(back, 9);
    }
}

TEST(SerializerRegistry, StoredSizesThatDoNotFitLeaveTheValue) {
    RegistryRoot root;
    platform::RegistryKey key = nullptr;
    ASSERT_TRUE(platform::RegistryCreateKey(root.Key(), u"K", &key));
    const uint8_t two[2] = {1, 2};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t odd[3] = {'a', 0, 'b'};
    // An integer needs four bytes and gets two, the float gets eight instead of four and the
    // double two instead of eight. The string has three bytes, which is not a whole number of
    // two-byte characters.
    platform::RegistrySetValue(key, u"I", two, 2);
    platform::RegistrySetValue(key, u"F", eight, 8);
    platform::RegistrySetValue(key, u"D", two, 2);
    platform::RegistrySetValue(key, u"S", odd, 3);
    const int32_t three = 3;
    platform::RegistrySetValue(key, u"SIZE_LSS_B", &three, 4);
    platform::RegistrySetValue(key, u"DATA_LSS_B", eight, 8);  // more bytes than the size
    platform::RegistryCloseKey(key);
    int32_t i = 7;
    float f = 7;
    double d = 7;
    std::u16string s = u"seven";
    LssBlock b;
    ReadValues(nullptr, u"K", root.Key(), nullptr, {u"I", u"F", u"D", u"S", u"B"}, u"INT FLOAT DOUBLE STRING LSS",
               {&i, &f, &d, &s, &b});
    std::unique_ptr<uint8_t[]> owned(b.data);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 7);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(s, u"seven");
    // The size is taken from its own value, so the buffer is made for three bytes although the
    // eight stored ones do not fit in it.
    ASSERT_EQ(b.size, 3);
    EXPECT_EQ(b.data[0] | b.data[1] | b.data[2], 0);  // allocated, the bytes left zero
}

TEST(SerializerRegistry, ValuesAreRawBytesOfTheDocumentedSizes) {
    RegistryRoot root;
    int32_t i = -2;
    float f = 1.5f;
    double d = -0.125;
    std::u16string s = u"ab";
    uint8_t bytes[] = {9, 8};
    LssBlock b{2, bytes};
    ASSERT_EQ(WriteValues(nullptr, u"Deep\\Er\\Key", root.Key(), nullptr, {u"I", u"F", u"D", u"S", u"B"},
                          u"INT FLOAT DOUBLE STRING LSS", {&i, &f, &d, &s, &b}),
              1);
    platform::RegistryKey key = nullptr;
    // Opens the nested key with other letter case than it was created with, which also proves that
    // all three levels exist.
    ASSERT_TRUE(platform::RegistryOpenKey(root.Key(), u"deep\\ER\\key", &key));
    std::vector<uint8_t> raw;
    auto bytesOf = [&](const char16_t* name) {
        // The vector is shared by the calls, so it is emptied first; the lambda returns a copy,
        // which later calls do not change.
        raw.clear();
        EXPECT_TRUE(platform::RegistryQueryValue(key, name, raw)) << std::string(name, name + 1);
        return raw;
    };
    // The low byte comes first: -2 is FFFFFFFE in hexadecimal, and 1.5f is 3FC00000.
    EXPECT_EQ(bytesOf(u"I"), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytesOf(u"F"), (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F}));
    EXPECT_EQ(bytesOf(u"D").size(), 8u);
    // The string is stored with its terminator, so two characters take six bytes.
    EXPECT_EQ(bytesOf(u"S"), (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(bytesOf(u"SIZE_LSS_B"), (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(bytesOf(u"DATA_LSS_B"), (std::vector<uint8_t>{9, 8}));
    platform::RegistryCloseKey(key);
}

TEST(SerializerIni, TextFormsInTheFile) {
    TempFolder dir;
    const auto file = dir.File("p.ini");
    int32_t i = -37;
    uint32_t u = 4294967295u;
    float f = 0.1f;
    double d = 1234567.0;
    uint8_t bytes[] = {0x01, 0x02, 0x03};
    LssBlock b{3, bytes};
    WriteValues(file.c_str(), u"S", nullptr, nullptr, {u"I", u"U", u"F", u"D", u"B"}, u"INT UINT FLOAT DOUBLE LSS",
                {&i, &u, &f, &d, &b});
    const std::string text = ReadWholeFile(dir.FilePath("p.ini"));
    // Each expected line includes its line end, so extra digits would not match. The data line has
    // one byte more than the block: the low byte of the sum, here 1 + 2 + 3 = 06.
    for (const char* line : {"I=-37\r\n", "U=-1\r\n", "F=0.1\r\n", "D=1.23457e+06\r\n", "SIZE_LSS_B=3\r\n",
                             "DATA_LSS_B=01020306\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}

TEST(SerializerIni, AFileWrittenByTheWindowsFunctionsReadsAlikeAndOurWriterMatchesIt) {
    // tests/settings/fixtures/lss_preset.ini was written under Wine by
    // WritePrivateProfileStringW / WritePrivateProfileStructW, in the order
    // the serializer calls them for these values.
    const std::string fixturePath = std::string(QUENLITH_SETTINGS_FIXTURES) + "/lss_preset.ini";
    const std::u16string fixture(fixturePath.begin(), fixturePath.end());
    int32_t count = 0;
    float gain = 0;
    LssBlock blob;
    // Section and value names differ in case from those the second half writes, and that output
    // must equal the fixture, so this also checks lookup without regard to case.
    ReadValues(fixture.c_str(), u"preset", nullptr, nullptr, {u"count", u"GAIN", u"Blob"}, u"INT FLOAT LSS",
               {&count, &gain, &blob});
    std::unique_ptr<uint8_t[]> owned(blob.data);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(gain, 0.25f);
    ASSERT_EQ(blob.size, 4);
    const uint8_t expected[] = {0x01, 0x02, 0x03, 0xAB};
    EXPECT_EQ(std::memcmp(blob.data, expected, 4), 0);

    TempFolder dir;
    const auto file = dir.File("written.ini");
    uint8_t bytes[] = {0x01, 0x02, 0x03, 0xAB};
    LssBlock out{4, bytes};
    count = 7;
    gain = 0.25f;
    WriteValues(file.c_str(), u"Preset", nullptr, nullptr, {u"Count", u"Gain", u"Blob"}, u"INT FLOAT LSS",
                {&count, &gain, &out});
    // Compares whole files, so order, line ends and number format must all agree, not just the
    // values.
    EXPECT_EQ(ReadWholeFile(dir.FilePath("written.ini")), ReadWholeFile(fixturePath));
}

TEST(SerializerIni, DamagedStructTextLeavesTheNewBufferZero) {
    // In turn: the sum byte is missing, there is one byte too many, the sum is 07 where 06 is
    // right, and a G stands where a hexadecimal digit belongs.
    for (const char* data : {"010203", "0102030406", "01020307", "01020G06"}) {
        TempFolder dir;
        WriteWholeFile(dir.FilePath("d.ini"), std::string("[S]\r\nSIZE_LSS_B=3\r\nDATA_LSS_B=") + data + "\r\n");
        LssBlock b;
        ReadValues(dir.File("d.ini").c_str(), u"S", nullptr, nullptr, {u"B"}, u"LSS", {&b});
        std::unique_ptr<uint8_t[]> owned(b.data);
        // The size is a value of its own and survives the damage, so the caller gets three zero
        // bytes and not an empty block.
        ASSERT_EQ(b.size, 3) << data;
        EXPECT_EQ(b.data[0] | b.data[1] | b.data[2], 0) << data;
    }
}

namespace {
// Sets a decimal-comma numeric locale for the scope when the system has one.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        // A null name only asks for the current locale and changes nothing.
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        // Copied into a string, because later setlocale calls may overwrite the text that the
        // pointer refers to.
        saved_ = previous ? previous : "C";
        // Systems name the same locale differently, so the names are tried in turn until one is
        // accepted and really has a decimal comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German", "de-DE"})
            if (std::setlocale(LC_NUMERIC, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
                active_ = true;
                return;
            }
        // An accepted name without a decimal comma has already changed the locale, so it is put
        // back when none of them fits.
        std::setlocale(LC_NUMERIC, saved_.c_str());
    }
    // The locale belongs to the whole process, so it has to be restored or later tests would run
    // with a decimal comma.
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};
}  // namespace

TEST(SerializerNumbers, ClassicFormWhateverTheProcessLocale) {
    DecimalCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma locale on this system";
    EXPECT_EQ(quenlith::FormatDouble(0.5), u"0.5");
    EXPECT_EQ(quenlith::FormatFloat(1234567.0f), u"1.23457e+06");
    EXPECT_EQ(quenlith::ParseDecimal(u"0.5"), 0.5);
    // The comma ends the number even in a locale that uses it as the decimal sign, so only the 0
    // before it is read.
    EXPECT_EQ(quenlith::ParseDecimal(u"0,5"), 0.0);
    // The registry is left out because it stores the bits of a number and no text a locale could
    // alter.
    for (Store s : {Store::Tree, Store::Ini}) {
        Stores stores;
        // Both values are exact in binary and need no more than six digits, so they can be
        // compared for equality after a trip through text.
        float f = 2.75f;
        double d = -0.125;
        stores.Write(s, u"FLOAT DOUBLE", {u"F", u"D"}, {&f, &d});
        float f2 = 0;
        double d2 = 0;
        stores.Read(s, u"FLOAT DOUBLE", {u"F", u"D"}, {&f2, &d2});
        EXPECT_EQ(f2, 2.75f) << StoreName(s);
        EXPECT_EQ(d2, -0.125) << StoreName(s);
    }
    // The round trip above would also pass if writer and reader both used a comma, so the stored
    // text itself is checked.
    std::u16string text;
    Stores stores;
    float f = 2.75f;
    stores.Write(Store::Tree, u"FLOAT", {u"F"}, {&f});
    ASSERT_TRUE(stores.tree.GetString(u"F", text));
    EXPECT_EQ(text, u"2.75");
}
