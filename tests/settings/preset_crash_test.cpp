// A process killed (SIGKILL) at random moments while it saves presets: the
// file must hold the old preset or the new one, whole, with every other
// section intact, and no temporary file may be left beside it. POSIX only:
// the Windows build writes through the system's own profile functions.
//
// One moment cannot be closed: a finished file must get a name before it can
// be renamed over the old one, and a kill between the two leaves that name.
// Such a file is whole, and the next write to the preset removes it.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quenlith/quenlith_host.h"
#include "settings/CSettings.h"
#include "support/temp_folder.h"

using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

void SetAll(CSettings& s, int pitch, int timbre, int adv, int pitchOn, int timbreOn) {
    s.Pitch = pitch;
    s.Timbre = timbre;
    s.Adv = adv;
    s.PitchOn = pitchOn;
    s.TimbreOn = timbreOn;
}

// Where the filesystem has no O_TMPFILE a killed writer leaves its named
// temporary file; that way is kept only as a fallback.
bool AnonymousFilesWork(const fs::path& dir) {
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
#else
    (void)dir;
    return false;
#endif
}

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PresetCrash, KilledWhileSavingLeavesTheOldOrTheNewPresetWhole) {
    TempFolder dir;
    if (!AnonymousFilesWork(dir.Path())) GTEST_SKIP() << "no O_TMPFILE on this filesystem";
    const fs::path file = dir.FilePath("presets.ini");
    const std::u16string path = file.u16string();
    // Many sections around the preset, so that a write takes a while and a
    // torn one would show.
    std::string before, after;
    for (int i = 0; i < 300; ++i) (i < 150 ? before : after) += "[Other " + std::to_string(i) + "]\r\nKey=value\r\n";

    CSettings a, b;
    SetAll(a, -37, 12, 60, 0, 1);
    SetAll(b, 55, -80, 3, 1, 0);
    // The two texts a whole save can leave.
    WriteWholeFile(file, before + "[Voice]\r\n" + after);
    ASSERT_EQ(SavePreset(path.c_str(), u"Voice", 0, &a), 1);
    const std::string textA = ReadWholeFile(file);
    ASSERT_EQ(SavePreset(path.c_str(), u"Voice", 0, &b), 1);
    const std::string textB = ReadWholeFile(file);
    ASSERT_NE(textA, textB);

    // Kills spread over about four saves (a save syncs to disk: its time
    // depends on the machine).
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(SavePreset(path.c_str(), u"Voice", 0, i % 2 ? &b : &a), 1);
    const auto perSave = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start).count() / 10;
    std::mt19937 random(20261223);
    std::uniform_int_distribution<long> delayMicroseconds(0, 4 * std::max<long>(perSave, 50));
    int sawA = 0, sawB = 0, leftovers = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(testing::Message() << "kill " << trial);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            if (write(ready[1], "x", 1) != 1) _exit(2);
            for (unsigned i = 0;; ++i)
                if (SavePreset(path.c_str(), u"Voice", 0, i % 2 ? &b : &a) != 1) _exit(1);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped by itself";

        const std::string text = ReadWholeFile(file);
        EXPECT_TRUE(text == textA || text == textB) << text.substr(before.size());
        sawA += text == textA;
        sawB += text == textB;
        for (const std::string& name : Listing(dir.Path())) {
            if (name == "presets.ini") continue;
            const std::string left = ReadWholeFile(dir.FilePath(name));
            EXPECT_TRUE(left == textA || left == textB) << "a torn temporary file " << name;
            ++leftovers;
        }
    }
    EXPECT_LE(leftovers, 2) << "only a kill in the moment of the rename may leave a file";
    ASSERT_EQ(SavePreset(path.c_str(), u"Voice", 0, &a), 1);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"presets.ini"});
    // Kills landed at different stages of the loop.
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
}
#endif
