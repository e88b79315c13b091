// The log against other processes: kills at every disk-changing call of a held record's flush
// and of its holding, a stopped process holding the file, two users sharing one folder, and a
// file size limit. Each case runs in a child process, so that a kill or a signal ends only it.
#include "log/sign_log.h"
#include "platform/platform.h"
#include "scratch_folder.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace varnotte {
namespace {

using testing::CScratchFolder;
using testing::FolderEntries;
using testing::ReadFileBytes;

const char kDate[] = "20260131";

std::string RecordOf(const std::string& xml) { return xml + "\r\n\r\nx\r\n\r\ns"; }

// Runs body in a child and returns its wait status; a child that outlives the bound is killed
// and fails the test.
template <class Body>
int InChild(Body body, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the child did not return within its bound";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

class SignLogProcessTest : public ::testing::Test {
  protected:
    SignLogProcessTest() {
        place_.parent = scratch_.Path();
        place_.name = "SignLog";
        place_.lockWaitMilliseconds = 100;
    }
    std::string File(const std::string& k3) const {
        return scratch_.Path() + "SignLog/" + kDate + "/K1_K2_" + k3 + "_sign.log";
    }
    std::size_t HeldCount() const {
        std::size_t count = 0;
        for (const std::string& name : FolderEntries(scratch_.Path() + "SignLog/.held")) {
            count += name.compare(0, 4, "rec-") == 0;
        }
        return count;
    }
    void Write(const std::string& xml, const std::string& k3) const {
        WriteSignLogIn(place_, kDate, 1, "K1", "K2", k3, xml, "x", "s");
    }

    CScratchFolder scratch_;
    CLogPlace place_;
};

// A record held while the parent holds file A; the child's write of B flushes it. Killed at
// each of the child's disk-changing calls in turn, then one more write to A: A holds the held
// record exactly once, before the new one, and nothing stays held.
class SignLogKillTableTest : public SignLogProcessTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The marker as the log file's attribute, or (as without extended attributes, and on
    // Windows) as its marker file rewritten in place.
    void SetUp() override { platform::SetFileMarksForTests(GetParam()); }
    void TearDown() override { platform::SetFileMarksForTests(true); }
};

TEST_P(SignLogKillTableTest, KillAtEveryCallOfTheFlushNeverDoublesNorLosesTheHeldRecord) {
    Write("a", "A");
    {
        platform::ExclusiveAppendFile holder;
        ASSERT_TRUE(holder.Open(File("A"), 0));
        Write("held", "A");
    }
    ASSERT_EQ(HeldCount(), 1u);
    const std::filesystem::path saved = scratch_.Path() + "saved";
    std::filesystem::copy(scratch_.Path() + "SignLog", saved,
                          std::filesystem::copy_options::recursive);

    // An unkilled run counts the calls.
    int calls = 0;
    {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        InChild([&] {
            platform::SetDiskWriteKillPoint(0);
            Write("b", "B");
            const int n = platform::DiskWriteOperations();
            (void)!write(pipeFds[1], &n, sizeof n);
        });
        ASSERT_EQ(read(pipeFds[0], &calls, sizeof calls), static_cast<ssize_t>(sizeof calls));
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
    ASSERT_GT(calls, 4);
    for (int at = 1; at <= calls; ++at) {
        std::filesystem::remove_all(scratch_.Path() + "SignLog");
        std::filesystem::copy(saved, scratch_.Path() + "SignLog",
                              std::filesystem::copy_options::recursive);
        const int status = InChild([&] {
            platform::SetDiskWriteKillPoint(at);
            Write("b", "B");
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "call " << at << " of " << calls << " was not reached";
        Write("c", "A");
        EXPECT_EQ(ReadFileBytes(File("A")), RecordOf("a") + RecordOf("held") + RecordOf("c"))
            << "killed at call " << at << " of " << calls;
        EXPECT_EQ(HeldCount(), 0u) << "killed at call " << at;
        const std::string b = ReadFileBytes(File("B"));
        EXPECT_TRUE(b.empty() || b == RecordOf("b")) << "killed at call " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Markers, SignLogKillTableTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? std::string("Attribute") : std::string("File");
                         });

// Killed at each call while it holds a record: the record is held whole or not at all, and a
// cut one is never appended.
TEST_F(SignLogProcessTest, KillAtEveryCallOfHoldingLeavesAWholeHeldRecordOrNone) {
    Write("a", "A");
    for (int at = 1;; ++at) {
        std::filesystem::remove_all(scratch_.Path() + "SignLog/.held");
        int status = 0;
        {
            platform::ExclusiveAppendFile holder;
            ASSERT_TRUE(holder.Open(File("A"), 0));
            status = InChild([&] {
                platform::SetDiskWriteKillPoint(at);
                Write("held", "A");
            });
        }
        const std::size_t held = HeldCount();
        Write("c", "A");
        const std::string expected =
            RecordOf("a") + (held == 1 ? RecordOf("held") : std::string()) + RecordOf("c");
        ASSERT_EQ(ReadFileBytes(File("A")), expected) << "killed at call " << at;
        std::filesystem::remove(File("A"));
        Write("a", "A");
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(held, 1u);
            break;
        }
        ASSERT_LT(at, 100);
    }
}

// A writer stopped (SIGSTOP) while it holds the file: the call returns at the end of its wait
// and the record lands once the stopped process is gone.
TEST_F(SignLogProcessTest, StoppedHolderCostsTheWaitNotTheRecord) {
    Write("a", "A");
    const pid_t holder = fork();
    if (holder == 0) {
        platform::ExclusiveAppendFile file;
        if (file.Open(File("A"), 0)) {
            raise(SIGSTOP);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    place_.lockWaitMilliseconds = 1000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InChild([&] { Write("b", "A"); }), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(HeldCount(), 1u);
    kill(holder, SIGKILL);
    waitpid(holder, &status, 0);
    Write("z", "Z");
    EXPECT_EQ(ReadFileBytes(File("A")), RecordOf("a") + RecordOf("b"));
}

// A file size limit below the record: the host is not killed by SIGXFSZ, the file keeps only
// whole records, and the host's signal handling is left as it was.
TEST_F(SignLogProcessTest, FileSizeLimitIsAFullDiskNotASignal) {
    Write("a", "A");
    const std::string big(64 * 1024, 'b');
    const int status = InChild([&] {
        struct rlimit limit = {32 * 1024, 32 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        Write(big, "A");
        struct sigaction action;
        sigaction(SIGXFSZ, nullptr, &action);
        _exit(action.sa_handler == SIG_DFL ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(File("A")), RecordOf("a"));
}

// Two users, one folder beside a shared program, umask 022 and 002: each user's log folder is
// that user's own; neither appends into a folder or file of the other, and nobody else can read
// a record.
TEST_F(SignLogProcessTest, TwoUsersNeverWriteIntoEachOthersLog) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "two users need root to become them";
    }
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 01777), 0);
    const uid_t alice = 65533;
    const uid_t bob = 65534;
    for (const mode_t mask : {022, 002}) {
        std::filesystem::remove_all(scratch_.Path() + "SignLog");
        auto as = [&](uid_t user, const std::string& xml, const std::string& k3) {
            return InChild([&, user] {
                umask(mask);
                if (setgid(user) != 0 || setuid(user) != 0) {
                    _exit(4);
                }
                Write(xml, k3);
            });
        };
        EXPECT_EQ(as(alice, "alice", "A"), 0);
        EXPECT_EQ(as(bob, "bob", "A"), 0);   // same invoice
        EXPECT_EQ(as(bob, "bob-b", "B"), 0); // another one
        EXPECT_EQ(as(alice, "alice2", "A"), 0);
        struct stat info;
        ASSERT_EQ(stat((scratch_.Path() + "SignLog").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, alice);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "umask " << mask;
        ASSERT_EQ(stat(File("A").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, alice);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadFileBytes(File("A")), RecordOf("alice") + RecordOf("alice2"));
        EXPECT_FALSE(std::filesystem::exists(File("B")));

        // A log folder that others may write, made by someone else beforehand: alice takes away
        // the write bits of her own folders; bob's day folder in it is never written into.
        std::filesystem::remove_all(scratch_.Path() + "SignLog");
        EXPECT_EQ(InChild([&] {
                      umask(0);
                      if (setgid(alice) != 0 || setuid(alice) != 0) {
                          _exit(4);
                      }
                      mkdir((scratch_.Path() + "SignLog").c_str(), 0777);
                  }),
                  0);
        EXPECT_EQ(InChild([&] {
                      umask(0);
                      if (setgid(bob) != 0 || setuid(bob) != 0) {
                          _exit(4);
                      }
                      const std::string day = scratch_.Path() + "SignLog/" + kDate;
                      mkdir(day.c_str(), 0777);
                      FILE* file = std::fopen(File("A").c_str(), "w");
                      if (file != nullptr) {
                          std::fclose(file);
                      }
                      chmod(File("A").c_str(), 0666);
                  }),
                  0);
        EXPECT_EQ(as(alice, "secret", "A"), 0);
        EXPECT_EQ(ReadFileBytes(File("A")), "") << "written into another user's file";
        EXPECT_EQ(HeldCount(), 1u) << "the record is kept in alice's own folder";
        ASSERT_EQ(stat((scratch_.Path() + "SignLog").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }
}

} // namespace
} // namespace varnotte
