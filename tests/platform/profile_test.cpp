// Private-profile behaviour that presets rely on. The same cases run against
// our POSIX layer natively and against the real Windows functions under Wine.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

using namespace quenlith::platform;
using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;

TEST(Profile, MissingFileSectionOrKeyGivesDefault) {
    TempFolder dir;
    const auto file = dir.File("absent.ini");
    EXPECT_EQ(ProfileReadInt(file.c_str(), u"S", u"K", -7), -7);
    EXPECT_EQ(ProfileReadString(file.c_str(), u"S", u"K", u"dflt", 64), u"dflt");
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
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"Preset", u"Pitch", 0), 1);
}

TEST(Profile, IntegerParsing) {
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
    ASSERT_TRUE(ProfileWriteString(a.c_str(), u"A", u"w", u"4"));
    const std::string text = ReadWholeFile(dir.FilePath("a.ini"));
    EXPECT_NE(text.find("; a comment"), std::string::npos);
    EXPECT_NE(text.find("y=2"), std::string::npos);
    EXPECT_NE(text.find("z=3"), std::string::npos);
    EXPECT_LT(text.find("=10"), text.find("y=2"));   // replaced where it stood
    EXPECT_LT(text.find("w=4"), text.find("[B]"));   // new key inside its section
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"A", u"x", 0), 10);
    EXPECT_EQ(ProfileReadInt(a.c_str(), u"B", u"z", 0), 3);
}

TEST(Profile, StringReadIsCutToCapacity) {
    TempFolder dir;
    const auto file = dir.File("s.ini");
    ASSERT_TRUE(ProfileWriteString(file.c_str(), u"S", u"K", u"abcdefgh"));
    EXPECT_EQ(ProfileReadString(file.c_str(), u"S", u"K", u"", 4), u"abc");
    EXPECT_EQ(ProfileReadString(file.c_str(), u"S", u"K", u"", 64), u"abcdefgh");
}
