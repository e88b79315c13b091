// Processes killed (SIGKILL) while they append 4 MB records: afterwards one more record goes to
// each file, and every file then holds whole records only. The kill falls at a random moment
// of the child's call, so that some land inside the write of the record's bytes; the loop goes
// on until enough of them did, within a bound.
#include "log/sign_log.h"
#include "scratch_folder.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace varnotte {
namespace {

using testing::CScratchFolder;
using testing::ReadFileBytes;

const char kDate[] = "20260131";
constexpr int kFiles = 3;
constexpr int kMaxRounds = 200;
constexpr int kWantedCuts = 12;

std::string KeyOf(int file) { return "F" + std::to_string(file); }

// Bytes on disk of a file, or -1.
long long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Runs one WriteSignLogAt in a child; kills it delayMicroseconds after the child says it is
// about to call (never, when negative). Returns how long the child ran when not killed.
std::chrono::microseconds RunChild(const std::string& base, const std::string& xml, int file,
                                   long long delayMicroseconds) {
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const char go = 1;
        if (write(ready[1], &go, 1) != 1) {
            _exit(2);
        }
        WriteSignLogAt(base, kDate, 1, 0, "K1", "K2", KeyOf(file), xml, "sign\ntext", "sig");
        _exit(0);
    }
    close(ready[1]);
    char go = 0;
    const bool isReady = read(ready[0], &go, 1) == 1;
    close(ready[0]);
    const auto start = std::chrono::steady_clock::now();
    if (isReady && delayMicroseconds >= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(SignLogKillTest, KilledAppendsLeaveWholeRecordsOnceWrittenAgain) {
    CScratchFolder base;
    const std::string xml = "<r>" + std::string(4 << 20, 'x') + "</r>";
    const std::string record = xml + "\r\n\r\nsign\r\ntext\r\n\r\nsig";
    const long long recordSize = static_cast<long long>(record.size());
    auto path = [&](int file) {
        return base.Path() + "SignLog/" + kDate + "/K1_K2_" + KeyOf(file) + "_sign.log";
    };

    // A whole call, not killed, tells how long the window is.
    const long long window = RunChild(base.Path(), xml, 0, -1).count();
    ASSERT_EQ(FileSize(path(0)), recordSize);

    std::mt19937 random(12345);
    int cuts = 0;
    int round = 0;
    for (; round < kMaxRounds && cuts < kWantedCuts; ++round) {
        const int file = round % kFiles;
        std::uniform_int_distribution<long long> delay(0, window + window / 4);
        RunChild(base.Path(), xml, file, delay(random));
        const long long size = FileSize(path(file));
        if (size > 0 && size % recordSize != 0) {
            ++cuts;
        } else if (size >= 4 * recordSize && FileSize(base.Path() + "SignLog/.pending/" + kDate +
                                                      "_K1_K2_" + KeyOf(file) + "_sign.log") < 0) {
            truncate(path(file).c_str(), 0); // whole and no append pending: keep the disk small
        }
    }
    EXPECT_GT(cuts, 0) << "no kill fell inside a write in " << round << " rounds";
    std::printf("%d of %d kills cut a record\n", cuts, round);

    for (int file = 0; file < kFiles; ++file) {
        WriteSignLogAt(base.Path(), kDate, 1, 0, "K1", "K2", KeyOf(file), xml, "sign\ntext", "sig");
        const std::string bytes = ReadFileBytes(path(file));
        ASSERT_EQ(bytes.size() % record.size(), 0u) << "file " << file << ", " << cuts << " cuts";
        for (std::size_t at = 0; at < bytes.size(); at += record.size()) {
            ASSERT_EQ(bytes.compare(at, record.size(), record), 0)
                << "file " << file << ": record at " << at << " is not whole";
        }
    }
}

} // namespace
} // namespace varnotte
