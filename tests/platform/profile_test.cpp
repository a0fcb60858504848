// Private-profile behaviour that presets rely on. The same cases run against
// our POSIX layer natively and against the real Windows functions under Wine.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

using namespace quenlith::platform;
using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;

// Reads and writes small INI files through the profile functions, each test in a TempFolder of its
// own. Some tests put raw text on disk and read it through the functions, others write through the
// functions and look at the raw text, so reading and writing are also checked apart. Names match
// without regard to case, and a read that finds nothing gives the caller's default. The struct
// calls store bytes as hex text with a check byte at the end, and a failed read reports false
// instead of a default.
TEST(Profile, MissingFileSectionOrKeyGivesDefault) {
    TempFolder dir;
    const auto file = dir.File("absent.ini");
    EXPECT_EQ(ProfileReadInt(file.c_str(), u"S", u"K", -7), -7);
    EXPECT_EQ(ProfileReadString(file.c_str(), u"S", u"K", u"dflt", 64), u"dflt");
    // K stands only in [Other] and [S] holds only J, so a search that ignored sections would give
    // 5 where 12 is expected below.
    WriteWholeFile(dir.FilePath("a.ini"), "[Other]\r\nK=5\r\n[S]\r\nJ=1\r\n");
    const auto a = dir.File("a.ini");
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"Missing", u"K", 11), 11);
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"S", u"K", 12), 12);
}

TEST(Profile, NamesMatchWithoutCaseFirstMatchWins) {
    TempFolder dir;
    WriteWholeFile(dir.FilePath("a.ini"),
                   "[preset]\r\npitch=1\r\nPITCH=2\r\n[PRESET]\r\nPitch=3\r\n");
    const auto a = dir.File("a.ini");
    // The second key in the section (2) and the second section of that name (3) both lose to the
    // first match.
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"Preset", u"Pitch", 0), 1);
}

TEST(Profile, IntegerParsing) {
    // Leading blanks are skipped, one sign is taken and reading stops at the first character that
    // is no digit, so "12abc" gives 12. Text without a number gives 0, not the default; an empty
    // value does give the default, 99.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"-37", -37}, {"  42", 42}, {"+8", 8}, {"12abc", 12}, {"abc", 0}, {"-", 0}, {"", 99},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        WriteWholeFile(dir.FilePath("n.ini"), std::string("[S]\r\nK=") + c.text + "\r\n");
        EXPECT_EQ(ProfileReadInt(dir.File("n.ini").c_str(), u"S", u"K", 99), c.expected)
            << "value text '" << c.text << "'";
    }
}

TEST(Profile, WriteCreatesFileSectionAndKey) {
    TempFolder dir;
    const auto file = dir.File("new.ini");
    ASSERT_TRUE(ProfileWriteString(file.c_str(), u"Sec", u"Key", u"-37"));
    EXPECT_EQ(ProfileReadInt(file.c_str(), u"sec", u"KEY", 0), -37);
    ASSERT_TRUE(ProfileWriteString(file.c_str(), u"Sec", u"Other", u"hello"));
    // Second begins with Sec, so comparing only the start of a section name would mix up the two
    // values of Key, 2 and -37.
    ASSERT_TRUE(ProfileWriteString(file.c_str(), u"Second", u"Key", u"2"));
    EXPECT_EQ(ProfileReadString(file.c_str(), u"Sec", u"Other", u"", 64), u"hello");
    EXPECT_EQ(ProfileReadInt(file.c_str(), u"Second", u"Key", 0), 2);
    EXPECT_EQ(ProfileReadInt(file.c_str(), u"Sec", u"Key", 0), -37);
}

TEST(Profile, WriteReplacesInPlaceAndKeepsOtherLines) {
    TempFolder dir;
    WriteWholeFile(dir.FilePath("a.ini"),
                   "; a comment\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    const auto a = dir.File("a.ini");
    ASSERT_TRUE(ProfileWriteString(a.c_str(), u"a", u"X", u"10"));
    // w is not in [A] yet. It has to go in before [B]; added at the end of the file it would
    // belong to the wrong section.
    ASSERT_TRUE(ProfileWriteString(a.c_str(), u"A", u"w", u"4"));
    const std::string text = ReadWholeFile(dir.FilePath("a.ini"));
    EXPECT_NE(text.find("; a comment"), std::string::npos);
    EXPECT_NE(text.find("y=2"), std::string::npos);
    EXPECT_NE(text.find("z=3"), std::string::npos);
    // Only "=10" is looked for, so the line may keep the old spelling x or take the new X.
    EXPECT_LT(text.find("=10"), text.find("y=2"));   // replaced where it stood
    EXPECT_LT(text.find("w=4"), text.find("[B]"));   // new key inside its section
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"A", u"x", 0), 10);
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"B", u"z", 0), 3);
}

TEST(Profile, StringReadIsCutToCapacity) {
    TempFolder dir;
    const auto file = dir.File("s.ini");
    ASSERT_TRUE(ProfileWriteString(file.c_str(), u"S", u"K", u"abcdefgh"));
    // The capacity counts the terminating zero, so 4 leaves room for three characters.
    EXPECT_EQ(ProfileReadString(file.c_str(), u"S", u"K", u"", 4), u"abc");
    EXPECT_EQ(ProfileReadString(file.c_str(), u"S", u"K", u"", 64), u"abcdefgh");
}

// Each byte becomes two upper-case hex digits, and the low byte of the sum follows: 0x01 + 0x02 +
// 0xAB = 0xAE. With no bytes the sum is 0, so Empty holds just "00" and still reads back as a
// valid struct of size 0.
TEST(ProfileStruct, HexDigitsThenTheSumModulo256) {
    TempFolder dir;
    const auto file = dir.File("s.ini");
    const unsigned char bytes[] = {0x01, 0x02, 0xAB};
    ASSERT_TRUE(ProfileWriteStruct(file.c_str(), u"Preset", u"Data", bytes, 3));
    const unsigned char wrap[] = {0xFF, 0xFF, 0x03};  // 0x201: the sum keeps its low byte
    ASSERT_TRUE(ProfileWriteStruct(file.c_str(), u"Preset", u"Wrap", wrap, 3));
    ASSERT_TRUE(ProfileWriteStruct(file.c_str(), u"Preset", u"Empty", bytes, 0));
    // Comparing the whole file also fixes the line endings, the order of the keys and that the
    // section is written once.
    EXPECT_EQ(ReadWholeFile(dir.FilePath("s.ini")), "[Preset]\r\nData=0102ABAE\r\nWrap=FFFF0301\r\nEmpty=00\r\n");
    unsigned char out[3] = {};
    ASSERT_TRUE(ProfileReadStruct(file.c_str(), u"PRESET", u"data", out, 3));
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[2], 0xAB);
    EXPECT_TRUE(ProfileReadStruct(file.c_str(), u"Preset", u"Empty", out, 0));
    // Null data removes the key.
    ASSERT_TRUE(ProfileWriteStruct(file.c_str(), u"Preset", u"Data", nullptr, 0));
    EXPECT_EQ(ProfileReadString(file.c_str(), u"Preset", u"Data", u"gone", 16), u"gone");
}

// A struct of n bytes needs exactly 2n + 2 digits: size 3 takes the eight of "0102ABAE", while
// sizes 2 and 4 would need six and ten. Empty text therefore fails even for size 0, which needs
// the two digits of its sum.
TEST(ProfileStruct, ReadingFailsOnLengthOrSumAndLeavesTheBuffer) {
    struct Case {
        const char* text;
        unsigned size;
        bool ok;
    } cases[] = {
        {"0102ABAE", 3, true},  {"0102abae", 3, true},    // lower case reads too
        {"0102ABAE", 2, false}, {"0102ABAE", 4, false},  // length
        {"0102ABAF", 3, false},                           // sum
        {"0102ABAE0", 3, false}, {"0102ABA", 3, false},   // odd length
        {"0102XBAE", 3, false},  {"", 0, false},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        WriteWholeFile(dir.FilePath("r.ini"), std::string("[S]\r\nK=") + c.text + "\r\n");
        // The filler shows whether a failed read wrote to the buffer: the first byte must still be
        // 0xEE. Four bytes give room for the case that asks for size 4.
        unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ProfileReadStruct(dir.File("r.ini").c_str(), u"S", u"K", out, c.size), c.ok) << c.text;
        EXPECT_EQ(out[0], c.ok ? 0x01 : 0xEE) << c.text;
    }
    unsigned char out[1] = {0xEE};
    EXPECT_FALSE(ProfileReadStruct(dir.File("absent.ini").c_str(), u"S", u"K", out, 1));
}
