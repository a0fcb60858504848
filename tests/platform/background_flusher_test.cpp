// Background flushing of a file being written. POSIX only.
#ifndef _WIN32
#include "platform/posix/background_flusher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_folder.h"

using quenlith::platform::BackgroundFlusher;
using quenlith::test::TempFolder;

// Takes one BackgroundFlusher per descriptor through the same steps: some flush requests, a
// Finish, a late request and a second Finish. Both Finish calls must give the same error code, so
// a result once reported has to stay. The test opens the descriptors before it builds the table
// and closes them itself after the loop.
TEST(BackgroundFlusher, FinishReportsTheFirstFailedFlushAndIgnoresFilesThatCannotBeFlushed) {
    TempFolder dir;
    const std::string path = dir.FilePath("file").string();
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    struct Case {
        const char* name;
        int fd;
        int requests;
        int error;  // what Finish returns
    };
    // 1 << 20 is 1048576, far above the descriptors opened here, so flushing it gives EBADF. A
    // pipe is open but has no storage behind it, and that refusal must count as success.
    const Case cases[] = {
        {"regular file, many requests", file, 50, 0},
        {"never asked", -1, 0, 0},
        {"no such descriptor", 1 << 20, 1, EBADF},
        {"pipe: cannot be flushed", pipeEnds[1], 3, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        BackgroundFlusher flusher(tc.fd);
        for (int i = 0; i < tc.requests; ++i) {
            if (tc.fd == file) {
                ASSERT_EQ(write(file, "data", 4), 4);
            }
            flusher.Request();
        }
        EXPECT_EQ(flusher.Finish(), tc.error);
        flusher.Request();  // after Finish: no thread starts again
        EXPECT_EQ(flusher.Finish(), tc.error);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(file);
}

#endif
