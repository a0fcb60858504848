// Replacing files on a real filesystem: symbolic links, FIFOs, device nodes,
// full disks. POSIX only (the Windows build uses the system's own writers).
#ifndef _WIN32
#include "platform/posix/file_replacement.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

using quenlith::platform::FileReplacement;
using quenlith::platform::WriteAll;
using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
using quenlith::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

// Every entry below `root`, links not followed, as "path" or "path -> link".
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) name += " -> " + fs::read_symlink(entry.path()).string();
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Written in two parts with a background flush asked for between them, as the
// sound file writer does.
bool Replace(FileReplacement& out, const std::string& path, const std::string& text) {
    const std::size_t half = text.size() / 2;
    if (!out.Begin(path) || !WriteAll(out.Descriptor(), text.data(), half)) return false;
    out.StartWriteback();
    return WriteAll(out.Descriptor(), text.data() + half, text.size() - half) && out.Commit();
}

}  // namespace

TEST(FileReplacement, ReplacesTheFinalTargetAndLeavesLinksAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
        const char* written;  // the path given to Begin
        const char* target;   // where the data must land
        bool exists;          // the target holds "old" before
    };
    const Case cases[] = {
        {"plain file", {}, "a/file", "a/file", true},
        {"new file", {}, "a/file", "a/file", false},
        {"absolute link to another folder", {{"a/link", "@/b/real"}}, "a/link", "b/real", true},
        {"chain of relative links", {{"a/one", "two"}, {"a/two", "../b/real"}}, "a/one", "b/real", true},
        {"dangling link", {{"a/link", "../b/new"}}, "a/link", "b/new", false},
    };
    for (bool anonymous : {true, false}) {
        for (const Case& tc : cases) {
            SCOPED_TRACE(std::string(tc.name) + (anonymous ? ", O_TMPFILE" : ", named temporary"));
            TempFolder dir;
            fs::create_directories(dir.FilePath("a"));
            fs::create_directories(dir.FilePath("b"));
            for (const auto& [link, to] : tc.links)
                fs::create_symlink(to[0] == '@' ? (dir.Path() / to.substr(2)).string() : to, dir.FilePath(link));
            if (tc.exists) {
                WriteWholeFile(dir.FilePath(tc.target), "old");
                fs::permissions(dir.FilePath(tc.target), fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::group_read);
            }
            const std::vector<std::string> before = Tree(dir.Path());
            const std::string path = dir.FilePath(tc.written).string();

            {   // Given up, or dropped unfinished: nothing changes.
                FileReplacement dropped(anonymous);
                ASSERT_TRUE(dropped.Begin(path)) << std::strerror(errno);
                EXPECT_FALSE(dropped.InPlace());
                EXPECT_EQ(dropped.Replaces(), tc.exists);
                ASSERT_TRUE(WriteAll(dropped.Descriptor(), "partial", 7));
                dropped.StartWriteback();  // a flush under way when it is dropped
                FileReplacement discarded(anonymous);
                ASSERT_TRUE(discarded.Begin(path));
                discarded.Discard();
            }
            EXPECT_EQ(Tree(dir.Path()), before);

            FileReplacement out(anonymous);
            ASSERT_TRUE(Replace(out, path, "new")) << std::strerror(errno);
            EXPECT_EQ(ReadWholeFile(dir.FilePath(tc.target)), "new");
            std::vector<std::string> after = before;
            if (!tc.exists) after.push_back(tc.target);
            std::sort(after.begin(), after.end());
            EXPECT_EQ(Tree(dir.Path()), after);  // links still links, no temporary file
            if (tc.exists) {  // the mode is kept
                EXPECT_EQ(fs::status(dir.FilePath(tc.target)).permissions(),
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            }
        }
    }
}

// Writers beside one another (threads of one host saving the same preset):
// every one replaces the file whole, none truncates it under the others'
// readers, whichever replacement it meets between its first look and its own.
TEST(FileReplacement, WritersBesideEachOtherNeverLeaveAPartialFile) {
    TempFolder dir;
    const std::string path = dir.FilePath("shared.ini");
    const std::string text(4096, 'x');
    WriteWholeFile(path, text);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, partial{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                FileReplacement out;
                if (!Replace(out, path, text)) ++failures;
            }
        });
    std::thread reader([&] {
        while (!stop.load())
            if (ReadWholeFile(path) != text) ++partial;
    });
    for (std::thread& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(ReadWholeFile(path), text);
}

TEST(FileReplacement, RemovesTemporaryFilesThatNoWriterHolds) {
    // A writer killed between naming its finished file and the rename leaves
    // that file; the next write removes it, but not one a live writer holds.
    TempFolder dir;
    WriteWholeFile(dir.FilePath("file"), "old");
    WriteWholeFile(dir.FilePath(".file.part-Stale1"), "left behind");
    WriteWholeFile(dir.FilePath(".file.part-Live01"), "being written");
    WriteWholeFile(dir.FilePath(".other.part-Stale2"), "another file's");
    const int live = open(dir.FilePath(".file.part-Live01").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    FileReplacement out;
    ASSERT_TRUE(Replace(out, dir.FilePath("file").string(), "new"));
    close(live);
    EXPECT_EQ(Tree(dir.Path()), (std::vector<std::string>{".file.part-Live01", ".other.part-Stale2", "file"}));
}

TEST(FileReplacement, WritesDevicesAndFifosInPlace) {
    TempFolder dir;
    // A FIFO: the reader gets the text, the FIFO stays a FIFO.
    const fs::path fifo = dir.FilePath("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("fifo", dir.FilePath("to-fifo"));
    // The reader is there first, so that the writer does not wait for one.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileReplacement out;
    EXPECT_TRUE(Replace(out, dir.FilePath("to-fifo").string(), "through the fifo")) << std::strerror(errno);
    EXPECT_TRUE(out.InPlace());
    char received[64] = {};
    EXPECT_EQ(read(reader, received, sizeof(received)), 16);
    EXPECT_STREQ(received, "through the fifo");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A device node: our own copy of /dev/null (needs the right to make one).
    const fs::path null = dir.FilePath("null");
    std::vector<std::string> expected = {"fifo", "to-fifo -> fifo"};
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        expected.insert(expected.begin() + 1, "null");
        FileReplacement device;
        EXPECT_TRUE(Replace(device, null.string(), "gone")) << std::strerror(errno);
        EXPECT_TRUE(fs::is_character_file(null));
    }

    // A full disk: the write fails and says so.
    FileReplacement full;
    ASSERT_TRUE(full.Begin("/dev/full"));
    errno = 0;
    EXPECT_FALSE(WriteAll(full.Descriptor(), "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    full.Discard();
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(Tree(dir.Path()), expected);
}

TEST(FileReplacement, RefusesWhatCannotBeWrittenWithTheReason) {
    TempFolder dir;
    fs::create_directory(dir.FilePath("folder"));
    fs::create_symlink("loop-b", dir.FilePath("loop-a"));
    fs::create_symlink("loop-a", dir.FilePath("loop-b"));
    WriteWholeFile(dir.FilePath("file"), "old");
    struct Case {
        std::string path;
        int error;
    };
    std::vector<Case> cases = {
        {dir.FilePath("folder").string(), EISDIR},
        {dir.FilePath("missing/file").string(), ENOENT},
        {dir.FilePath("file/below").string(), ENOTDIR},
        {dir.FilePath("loop-a").string(), ELOOP},
    };
    // Root may write anywhere; elsewhere a read-only folder refuses.
    fs::create_directory(dir.FilePath("read-only"));
    WriteWholeFile(dir.FilePath("read-only/file"), "old");
    fs::permissions(dir.FilePath("read-only"), fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) cases.push_back({dir.FilePath("read-only/file").string(), EACCES});
    const std::vector<std::string> before = Tree(dir.Path());
    for (bool anonymous : {true, false})
        for (const Case& tc : cases) {
            SCOPED_TRACE(tc.path);
            FileReplacement out(anonymous);
            errno = 0;
            EXPECT_FALSE(out.Begin(tc.path));
            EXPECT_EQ(errno, tc.error) << std::strerror(errno);
        }
    EXPECT_EQ(Tree(dir.Path()), before);
    EXPECT_EQ(ReadWholeFile(dir.FilePath("read-only/file")), "old");
    fs::permissions(dir.FilePath("read-only"), fs::perms::owner_all);
}
#endif
