// Paths, folders, local date and the exclusive append-only file.
#include "code_page.h"
#include "platform/platform.h"
#include "row_name.h"
#include "scratch_folder.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <thread>
#include <vector>

namespace varnotte::platform {
namespace {

using testing::RowName;

using testing::CScratchFolder;
using testing::ReadFileBytes;
using Clock = std::chrono::steady_clock;

struct FolderCase {
    const char* name;
    std::string path;
    std::string folder;
    // Set for rows whose bytes form one character under GBK alone. With another system code page
    // the expected folder would not hold, so the test skips the row.
    bool needsGbkCodePage;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its messages, in
// place of a dump of the struct's bytes.
void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

class FolderOfPathTest : public ::testing::TestWithParam<FolderCase> {};

// The expected folder keeps its last separator, and a path without one gives an empty folder, so
// folder plus file name is always the path again.
TEST_P(FolderOfPathTest, CutsRightAfterTheLastSeparator) {
    const FolderCase& c = GetParam();
    if (c.needsGbkCodePage && !testing::SystemCodePageIsGbk()) {
        GTEST_SKIP() << testing::SystemCodePageName() << " is not GBK";
    }
    EXPECT_EQ(FolderOfPath(c.path), c.folder);
}

#ifdef _WIN32
const FolderCase kFolderCases[] = {
    {"ProgramInFolder", "C:\\Billing\\host.exe", "C:\\Billing\\", false},
    {"DriveRoot", "C:\\host.exe", "C:\\", false},
    {"NoSeparator", "host.exe", "", false},
    {"Empty", "", "", false},
    {"TrailingSeparator", "C:\\a\\", "C:\\a\\", false},
    {"UncPath", "\\\\server\\share\\host.exe", "\\\\server\\share\\", false},
    // B9 5C is one GBK character whose trail byte equals '\'.
    {"GbkTrailByteIsNotASeparator", "C:\\\xB9\x5C.exe", "C:\\", true},
    {"GbkFolderName", "C:\\\xB9\x5C\\host.exe", "C:\\\xB9\x5C\\", true},
};
#else
const FolderCase kFolderCases[] = {
    {"ProgramInFolder", "/opt/billing/host", "/opt/billing/", false},
    {"Root", "/host", "/", false},
    {"NoSeparator", "host", "", false},
    {"Empty", "", "", false},
    {"TrailingSeparator", "/a/b/", "/a/b/", false},
    // Bytes only: a GBK trail byte 0x5C is no separator here.
    {"BackslashIsNoSeparator", "/opt/\xB9\x5C/host", "/opt/\xB9\x5C/", false},
};
#endif

INSTANTIATE_TEST_SUITE_P(Paths, FolderOfPathTest, ::testing::ValuesIn(kFolderCases), RowName());

TEST(ExecutablePathTest, NamesThisTestProgram) {
    const std::string path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(PathExists(path));
    const std::string folder = FolderOfPath(path);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), PathSeparator());
    // rfind with position 0 can match at the start alone, so this is a prefix test; an ending such
    // as .exe does no harm.
    EXPECT_EQ(path.substr(folder.size()).rfind("test_platform_files", 0), 0u) << path;
}

TEST(LocalDateTest, IsTodayAsYearMonthDay) {
    auto today = [] {
        std::time_t now = std::time(nullptr);
        char text[16] = {};
        std::strftime(text, sizeof text, "%Y%m%d", std::localtime(&now));
        return std::string(text);
    };
    // The date is read on both sides of the call. If midnight falls between the reads, either day
    // is accepted and the test does not fail by chance.
    const std::string before = today();
    const std::string date = LocalDateYmd();
    const std::string after = today();
    EXPECT_EQ(date.size(), 8u);
    EXPECT_TRUE(date == before || date == after) << date;
}

TEST(CreateFolderTest, OneLevelAndAlreadyExistingCountsAsSuccess) {
    CScratchFolder scratch;
    const std::string folder = scratch.Path() + "SignLog";
    EXPECT_FALSE(PathExists(folder));
    EXPECT_TRUE(CreateFolder(folder));
    EXPECT_TRUE(testing::IsFolder(folder));
    EXPECT_TRUE(CreateFolder(folder));
    // The parent folder is absent. CreateFolder makes one level, so it has to fail here and not
    // build the whole path.
    EXPECT_FALSE(CreateFolder(scratch.Path() + "missing" + PathSeparator() + "child"));
}

// Several threads can find the folder missing and then race to make it. One wins, and those that
// lose must still report success.
TEST(CreateFolderTest, ConcurrentCreatorsAllSucceed) {
    CScratchFolder scratch;
    const std::string folder = scratch.Path() + "day";
    std::atomic<int> succeeded{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        // Adds 1 for a success and 0 for a failure, so a final 8 means no thread was turned away.
        pool.emplace_back([&] { succeeded += CreateFolder(folder) ? 1 : 0; });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    EXPECT_EQ(succeeded, 8);
}

// GoogleTest builds a new fixture object for each test, so the scratch folder is new as well and
// record.log does not exist until the test opens it.
class ExclusiveAppendFileTest : public ::testing::Test {
  protected:
    std::string File() const { return scratch_.Path() + "record.log"; }
    CScratchFolder scratch_;
};

TEST_F(ExclusiveAppendFileTest, CreatesAndAppendsWithoutTruncating) {
    ExclusiveAppendFile file;
    EXPECT_FALSE(file.IsOpen());
    // An object without an open file refuses data by its result.
    EXPECT_FALSE(file.Append("x", 1));
    ASSERT_TRUE(file.Open(File(), 0));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Append("ab\n", 3));
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    // The second Open goes on at the end of the file: 3 bytes from before, 2 more now, and an
    // empty append that succeeds and adds nothing.
    ASSERT_TRUE(file.Open(File(), 0));
    EXPECT_TRUE(file.Append("cd", 2));
    EXPECT_TRUE(file.Append("", 0));
    file.Close();
    EXPECT_EQ(ReadFileBytes(File()), "ab\ncd"); // bytes as given: no newline translation
}

#ifndef _WIN32
// Log records hold whole invoices (business data, passwords a host may put in them): a new
// log file is readable by its owner only.
TEST_F(ExclusiveAppendFileTest, NewFileIsOwnerOnly) {
    ExclusiveAppendFile file;
    ASSERT_TRUE(file.Open(File(), 0));
    file.Close();
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
#endif

TEST_F(ExclusiveAppendFileTest, SecondOpenerGivesUpAfterItsWait) {
    // Both objects live in one process, so the exclusion has to hold between two openers there and
    // not just between processes.
    ExclusiveAppendFile holder, other;
    ASSERT_TRUE(holder.Open(File(), 0));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(other.Open(File(), 200));
    // The wait is 200 ms and the bound 150, which leaves room for coarse timers but still shows
    // that Open waited.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(ExclusiveAppendFileTest, SecondOpenerGetsTheFileWhenTheHolderLetsGo) {
    ExclusiveAppendFile holder;
    ASSERT_TRUE(holder.Open(File(), 0));
    ASSERT_TRUE(holder.Append("first", 5));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.Close();
    });
    ExclusiveAppendFile other;
    // The holder lets go after about 100 ms, so Open has to keep trying while it waits; 5000 ms is
    // a wide limit for slow machines.
    const bool opened = other.Open(File(), 5000);
    // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a thread that is
    // still joinable ends the program.
    release.join();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(other.Append("second", 6));
    other.Close();
    EXPECT_EQ(ReadFileBytes(File()), "firstsecond");
}

TEST_F(ExclusiveAppendFileTest, FailureOtherThanAHolderDoesNotWait) {
    ExclusiveAppendFile file;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(file.Open(scratch_.Path() + "missing" + PathSeparator() + "x.log", 3000));
    // Waiting cannot cure a missing folder. The bound of 1000 ms lies well below the allowed 3000,
    // so a refusal that used up its wait would show.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

} // namespace
} // namespace varnotte::platform
