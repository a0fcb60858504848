/*
 * Pins down what the settings object promises its callers: default values, the mapping of a
 * parameter to a factor and a percent, the exact text it saves to an ini section, and what it
 * loads back. Tests that need files make them in a TempFolder of their own and compare whole
 * files, so line ends and key order count. Saving answers 1, or 0 when the write fails; loading
 * answers 1 even for a missing file and then holds the defaults.
 */
#include "settings/CSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/dsp_helpers.h"
#include "platform/profile.h"
#include "support/temp_folder.h"

using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;

namespace {
void ExpectParameters(const CSettings& s, int pitch, int timbre, int adv, int pitchOn, int timbreOn) {
    EXPECT_EQ(s.Pitch, pitch);
    EXPECT_EQ(s.Timbre, timbre);
    EXPECT_EQ(s.Adv, adv);
    EXPECT_EQ(s.PitchOn, pitchOn);
    EXPECT_EQ(s.TimbreOn, timbreOn);
}
}  // namespace

TEST(Settings, NewInstanceHasDefaultsAndNoStream) {
    CSettings s;
    ExpectParameters(s, 0, 0, 25, 1, 1);
    EXPECT_EQ(s.streamCallBack, nullptr);
    EXPECT_EQ(s.callBackContext, nullptr);
    for (int i = 0; i < MAX_CHANNELS; ++i) {
        EXPECT_EQ(s.stream.engines[i], nullptr);
        EXPECT_EQ(s.stream.interfaces[i], nullptr);
    }
}

TEST(Settings, ParameterMapping) {
    // Below zero a step is worth half a percent, above zero a whole one, so -100 halves and 100
    // doubles. The percent is cut, not rounded: -1 makes 99.5 and reads 99, -3 makes 98.5 and
    // reads 98.
    struct Case {
        int value;
        double factor;
        int percent;
    } cases[] = {{-100, 0.5, 50}, {-50, 0.75, 75}, {-1, 0.995, 99}, {0, 1.0, 100},
                 {50, 1.5, 150},  {100, 2.0, 200}, {-3, 0.985, 98}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ParameterToFactor(c.value), c.factor) << c.value;
        EXPECT_EQ(ParameterToPercent(c.value), c.percent) << c.value;
    }
}

TEST(Settings, IniRoundTrip) {
    TempFolder dir;
    const auto file = dir.File("presets.ini");
    CSettings s;
    s.Pitch = -37;
    s.Timbre = 12;
    s.Adv = 60;
    s.PitchOn = 0;
    s.TimbreOn = 1;
    EXPECT_EQ(s.SaveToIni(file.c_str(), u"Voice"), 1);
    const std::string text = ReadWholeFile(dir.FilePath("presets.ini"));
    for (const char* line : {"Pitch=-37", "Timbre=12", "Adv=60", "PitchOn=0", "TimbreOn=1"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    CSettings loaded;
    // Saved as Voice and found as voice: section names match whatever their capitals.
    EXPECT_EQ(loaded.LoadFromIni(file.c_str(), u"voice"), 1);
    ExpectParameters(loaded, -37, 12, 60, 0, 1);
}

TEST(Settings, SaveToIniWritesTheFiveKeysInOrder) {
    TempFolder dir;
    CSettings s;
    s.Pitch = -37;
    s.Timbre = 12;
    s.Adv = 60;
    s.PitchOn = 0;
    s.TimbreOn = 1;
    // A new file: the section and the keys in their order.
    ASSERT_EQ(s.SaveToIni(dir.File("new.ini").c_str(), u"Voice"), 1);
    EXPECT_EQ(ReadWholeFile(dir.FilePath("new.ini")),
              "[Voice]\r\nPitch=-37\r\nTimbre=12\r\nAdv=60\r\nPitchOn=0\r\nTimbreOn=1\r\n");
    // An existing section: keys it has are updated where they stand, the
    // others follow in their order; the rest of the file stays.
    WriteWholeFile(dir.FilePath("old.ini"), "[First]\r\nPitch=5\r\n[Voice]\r\nTimbreOn=0\r\nOther=x\r\n"
                                            "[Last]\r\nAdv=7\r\n");
    // Pitch under First and Adv under Last are decoys: a key search that ran past its section
    // would change the 5 or the 7 instead of adding lines to Voice.
    ASSERT_EQ(s.SaveToIni(dir.File("old.ini").c_str(), u"Voice"), 1);
    EXPECT_EQ(ReadWholeFile(dir.FilePath("old.ini")),
              "[First]\r\nPitch=5\r\n[Voice]\r\nTimbreOn=1\r\nOther=x\r\nPitch=-37\r\nTimbre=12\r\nAdv=60\r\n"
              "PitchOn=0\r\n[Last]\r\nAdv=7\r\n");
}

TEST(Settings, SaveToIniReportsAWriteThatFails) {
    TempFolder dir;
    std::filesystem::create_directory(dir.FilePath("folder"));
    std::vector<std::u16string> paths = {dir.File("missing/p.ini"), dir.File("folder")};
#ifndef _WIN32
    paths.push_back(u"/dev/full");  // a full disk
    // A read-only folder (root writes there all the same).
    std::filesystem::create_directory(dir.FilePath("read-only"));
    // Written while the folder still takes new files; the next step removes the folder's write
    // permission, not the file's.
    WriteWholeFile(dir.FilePath("read-only/p.ini"), "[Voice]\r\nPitch=1\r\n");
    std::filesystem::permissions(dir.FilePath("read-only"), std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_exec);
    if (geteuid() != 0) paths.push_back(dir.File("read-only/p.ini"));
#endif
    CSettings s;
    s.Pitch = 30;
    for (const std::u16string& path : paths) {
        SCOPED_TRACE(std::filesystem::path(path).string());
        EXPECT_EQ(s.SaveToIni(path.c_str(), u"Voice"), 0);
    }
    // A failed save leaves no trace: the folder is not replaced and the missing parent is not
    // created.
    EXPECT_TRUE(std::filesystem::is_directory(dir.FilePath("folder")));
    EXPECT_FALSE(std::filesystem::exists(dir.FilePath("missing")));
#ifndef _WIN32
    EXPECT_EQ(ReadWholeFile(dir.FilePath("read-only/p.ini")), "[Voice]\r\nPitch=1\r\n");
    // Entries of a folder without write permission can't be deleted, so the permission comes back
    // before the test ends.
    std::filesystem::permissions(dir.FilePath("read-only"), std::filesystem::perms::owner_all);
#endif
}

TEST(Settings, MissingKeysTakeDefaultsWhateverWasHeld) {
    TempFolder dir;
    WriteWholeFile(dir.FilePath("p.ini"), "[Only]\r\nTimbre=40\r\n");
    CSettings s;
    // Values unlike the defaults, so that a load which merely skipped absent keys would leave them
    // standing.
    s.Pitch = 9;
    s.Adv = 99;
    s.PitchOn = 0;
    s.TimbreOn = 0;
    EXPECT_EQ(s.LoadFromIni(dir.File("p.ini").c_str(), u"Only"), 1);
    ExpectParameters(s, 0, 40, 25, 1, 1);

    s.Pitch = 5;
    EXPECT_EQ(s.LoadFromIni(dir.File("missing.ini").c_str(), u"Only"), 1);
    ExpectParameters(s, 0, 0, 25, 1, 1);
}

TEST(Settings, OutOfRangeValuesLoadAsStored) {
    TempFolder dir;
    WriteWholeFile(dir.FilePath("p.ini"), "[X]\r\nPitch=-300\r\nAdv=250\r\n");
    CSettings s;
    // Loading does not clamp, so callers can't rely on a range afterwards.
    s.LoadFromIni(dir.File("p.ini").c_str(), u"X");
    EXPECT_EQ(s.Pitch, -300);
    EXPECT_EQ(s.Adv, 250);
}

TEST(Settings, NullPathChangesNothing) {
    CSettings s;
    s.Pitch = 17;
    // Unlike a missing file, which would reset Pitch to 0, a null path keeps the 17.
    EXPECT_EQ(s.LoadFromIni(nullptr, u"S"), 1);
    EXPECT_EQ(s.SaveToIni(nullptr, u"S"), 1);
    EXPECT_EQ(s.Pitch, 17);
}

TEST(Settings, CopyFromKeepsDestinationSlots) {
    CSettings source;
    source.Pitch = 3;
    source.Timbre = -4;
    source.Adv = 5;
    source.PitchOn = 0;
    source.TimbreOn = 0;
    source.callBackContext = &source;
    CSettings dest;
    // Only compared, never followed: a distinct non-null address is enough.
    auto* marker = reinterpret_cast<CTsfMgr*>(&dest);
    dest.stream.engines[2] = marker;
    // Slot 2 of source is null, so copying the stream as well would wipe the marker.
    dest.CopyFrom(source);
    ExpectParameters(dest, 3, -4, 5, 0, 0);
    EXPECT_EQ(dest.callBackContext, &source);
    EXPECT_EQ(dest.stream.engines[2], marker);
    // Cleared so that the destructor of dest doesn't meet a pointer to no engine.
    dest.stream.engines[2] = nullptr;
}
