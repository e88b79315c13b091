// Records whose file another holds (a backup program, a scanner, a stopped or hung writer):
// the call returns within its bound, the record is held in SignLog/.held, and it is appended,
// in order, once the holder lets go. Held records that are not ours are never appended.
#include "log/sign_log.h"
#include "platform/platform.h"
#include "row_name.h"
#include "scratch_folder.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace varnotte {
namespace {

using testing::CScratchFolder;
using testing::FolderEntries;
using testing::ReadFileBytes;
using testing::RowName;
using testing::WriteFileBytes;
using Clock = std::chrono::steady_clock;

const char kDate[] = "20260131";
const char kSep = platform::PathSeparator();
const char kName[] = "K1_K2_K3_sign.log";
const char kOtherName[] = "K1_K2_K9_sign.log";

std::string RecordOf(const std::string& xml) { return xml + "\r\n\r\nx\r\n\r\ns"; }

class SignLogHeldTest : public ::testing::Test {
  protected:
    SignLogHeldTest() {
        place_.parent = scratch_.Path();
        place_.name = "SignLog";
        place_.lockWaitMilliseconds = 200;
    }

    std::string LogFolder() const { return scratch_.Path() + "SignLog"; }
    std::string DayFolder() const { return LogFolder() + kSep + kDate; }
    std::string File(const std::string& name = kName) const { return DayFolder() + kSep + name; }
    std::string Held() const { return LogFolder() + kSep + ".held"; }

    // A call's record, with a bound that fails the test rather than hangs it.
    void Write(const std::string& xml, const std::string& k3 = "K3",
               std::chrono::seconds bound = std::chrono::seconds(20)) {
        auto call = std::async(std::launch::async, [=] {
            WriteSignLogIn(place_, kDate, 1, "K1", "K2", k3, xml, "x", "s");
        });
        ASSERT_EQ(call.wait_for(bound), std::future_status::ready) << "the call did not return";
    }

    std::size_t HeldCount() const { return FolderEntries(Held()).size(); }

    CScratchFolder scratch_;
    CLogPlace place_;
};

// Holds the file as another program would, for a while or until released.
class CHolder {
  public:
    CHolder(const std::string& path, std::chrono::milliseconds holdFor) {
        EXPECT_TRUE(file_.Open(path, 0));
        thread_ = std::thread([this, holdFor] {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_for(lock, holdFor, [this] { return isReleased_; });
            file_.Close();
        });
    }
    ~CHolder() { Release(); }
    // Waits until the holder lets go by itself.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            isReleased_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    platform::ExclusiveAppendFile file_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
    std::thread thread_;
};

TEST_F(SignLogHeldTest, RecordOfAHeldFileWaitsAndLandsAfterThoseWrittenMeanwhile) {
    Write("a");
    {
        CHolder holder(File(), std::chrono::hours(1)); // does not let go within the test
        const Clock::time_point start = Clock::now();
        Write("b");
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "the wait is not bounded";
        Write("c");
        EXPECT_EQ(HeldCount(), 2u);
        Write("z", "K9"); // another file: held records of a held file stay held
        EXPECT_EQ(ReadFileBytes(File(kOtherName)), RecordOf("z"));
        EXPECT_EQ(HeldCount(), 2u);
    }
    // The holder is gone: any record write appends the held ones, in their order, and a
    // record of the same file comes after them.
    Write("d");
    EXPECT_EQ(ReadFileBytes(File()), RecordOf("a") + RecordOf("b") + RecordOf("c") + RecordOf("d"));
    EXPECT_EQ(HeldCount(), 0u);
}

TEST_F(SignLogHeldTest, FlushAppendsHeldRecordsWithoutANewRecord) {
    Write("a");
    {
        CHolder holder(File(), std::chrono::hours(1));
        Write("b");
        EXPECT_EQ(FlushHeldSignLog(place_, 0).held, 1);
    }
    const CHeldCounts counts = FlushHeldSignLog(place_, 0);
    EXPECT_EQ(counts.appended, 1);
    EXPECT_EQ(counts.held, 0);
    EXPECT_EQ(ReadFileBytes(File()), RecordOf("a") + RecordOf("b"));
}

// The real wait, against a holder that lets go only after it: 8 s.
TEST_F(SignLogHeldTest, HolderOfEightSecondsCostsTheCallItsBoundNotTheRecord) {
    place_.lockWaitMilliseconds = 5000;
    Write("a");
    CHolder holder(File(), std::chrono::seconds(8));
    const Clock::time_point start = Clock::now();
    Write("b");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(7500));
    EXPECT_EQ(HeldCount(), 1u);
    holder.Join();
    Write("c", "K9");
    EXPECT_EQ(ReadFileBytes(File()), RecordOf("a") + RecordOf("b"));
    EXPECT_EQ(HeldCount(), 0u);
}

// What stands in .held and is not a whole held record of ours is never appended, and is
// left as it is.
struct PlantCase {
    const char* name;
    std::string bytes;
    bool isPosixOnly;
};

void PrintTo(const PlantCase& row, std::ostream* out) { *out << row.name; }

const std::string kHeadOfB = std::string("VNHELD1 ") + kDate + " " + kName + " 12\n";

const PlantCase kPlantCases[] = {
    {"CutWhileWritten", "tmp-", false},    // only the temporary name; renamed once whole
    {"SizeBeyondItsBytes", "size", false}, // one byte short
    {"NameWithASeparator", "separator", false},
    {"NoHeldRecordAtAll", "garbage", false},
    {"ModeOtherThan0600", "mode", true},
    {"SecondHardLink", "link", false},
    {"SymbolicLink", "symlink", true},
    {"Fifo", "fifo", true},
    {"OtherUsers", "owner", true},
};

class SignLogPlantedHeldTest : public SignLogHeldTest,
                               public ::testing::WithParamInterface<PlantCase> {};

TEST_P(SignLogPlantedHeldTest, IsNeverAppended) {
    const PlantCase& c = GetParam();
#ifdef _WIN32
    if (c.isPosixOnly) {
        GTEST_SKIP() << "ownership, modes and FIFOs are POSIX matters";
    }
#endif
    Write("a");
    ASSERT_TRUE(platform::CreateFolder(Held()));
    const std::string whole = kHeadOfB + RecordOf("b");
    const std::string kind = c.bytes;
    const std::string planted = Held() + kSep + (kind == "tmp-" ? "tmp-" : "rec-") + "1";
    const std::string outside = scratch_.Path() + "outside";
    if (kind == "tmp-" || kind == "mode" || kind == "link" || kind == "owner") {
        WriteFileBytes(planted, whole);
    } else if (kind == "size") {
        WriteFileBytes(planted, whole.substr(0, whole.size() - 1));
    } else if (kind == "separator") {
        WriteFileBytes(planted,
                       std::string("VNHELD1 ") + kDate + " ../" + kName + " 12\n" + RecordOf("b"));
    } else if (kind == "garbage") {
        WriteFileBytes(planted, RecordOf("b"));
    }
#ifdef _WIN32
    if (kind == "link") {
        WriteFileBytes(outside, "");
        DeleteFileA(outside.c_str());
        ASSERT_TRUE(CreateHardLinkA(outside.c_str(), planted.c_str(), nullptr));
    }
#else
    if (kind != "tmp-") {
        chmod(planted.c_str(), kind == "mode" ? 0644 : 0600);
    }
    if (kind == "link") {
        ASSERT_EQ(link(planted.c_str(), outside.c_str()), 0);
    } else if (kind == "symlink") {
        WriteFileBytes(outside, whole);
        chmod(outside.c_str(), 0600);
        ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
    } else if (kind == "fifo") {
        ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
    } else if (kind == "owner") {
        if (geteuid() != 0) {
            GTEST_SKIP() << "another owner needs root";
        }
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    }
#endif
    Write("c");
    EXPECT_EQ(ReadFileBytes(File()), RecordOf("a") + RecordOf("c"));
    EXPECT_EQ(HeldCount(), 1u) << "a planted file was removed";
}

INSTANTIATE_TEST_SUITE_P(Planted, SignLogPlantedHeldTest, ::testing::ValuesIn(kPlantCases),
                         RowName());

// What stands at the log file's name and is no regular file: the call neither hangs nor
// writes into it; the record is held until a file can take it.
enum class NotAFile { kFolder, kFifo, kSocket, kDevice };

struct NotAFileCase {
    const char* name;
    NotAFile kind;
};

void PrintTo(const NotAFileCase& row, std::ostream* out) { *out << row.name; }

const NotAFileCase kNotAFileCases[] = {
    {"Folder", NotAFile::kFolder},
    {"Fifo", NotAFile::kFifo},
    {"Socket", NotAFile::kSocket},
    {"DeviceNode", NotAFile::kDevice},
};

class SignLogNotAFileTest : public SignLogHeldTest,
                            public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(SignLogNotAFileTest, RecordIsHeldAndNothingBlocks) {
    const NotAFileCase& c = GetParam();
    Write("a", "K9"); // the folders
    const std::string at = File();
#ifdef _WIN32
    if (c.kind != NotAFile::kFolder) {
        GTEST_SKIP() << "no FIFOs, sockets or device nodes in a Windows folder";
    }
    ASSERT_TRUE(platform::CreateFolder(at));
#else
    int listener = -1;
    switch (c.kind) {
    case NotAFile::kFolder:
        ASSERT_TRUE(platform::CreateFolder(at));
        break;
    case NotAFile::kFifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        break;
    case NotAFile::kSocket: {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (at.size() >= sizeof address.sun_path) {
            GTEST_SKIP() << "path too long for a socket";
        }
        std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        listen(listener, 1);
        break;
    }
    case NotAFile::kDevice:
        if (geteuid() != 0 || mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "no device node can be made here";
        }
        break;
    }
#endif
    Write(std::string(3000, 'b'));
    EXPECT_EQ(HeldCount(), 1u);
    std::filesystem::remove(at);
#ifndef _WIN32
    if (listener >= 0) {
        close(listener);
    }
#endif
    Write("c");
    EXPECT_EQ(ReadFileBytes(File()), RecordOf(std::string(3000, 'b')) + RecordOf("c"));
}

INSTANTIATE_TEST_SUITE_P(AtTheFileName, SignLogNotAFileTest, ::testing::ValuesIn(kNotAFileCases),
                         RowName());

#ifndef _WIN32
// A FIFO in every place of the log: no call blocks on it, and the record lands, is held, or
// (where SignLog itself is no folder) is dropped, as each place allows.
struct FifoCase {
    const char* name;
    const char* at;        // below the scratch folder
    const char* fileAfter; // the log file's bytes after the call
    std::size_t held;
};

void PrintTo(const FifoCase& row, std::ostream* out) { *out << row.name; }

const FifoCase kFifoCases[] = {
    {"AtTheLogFolder", "SignLog", "", 0},
    {"AtTheDayFolder", "SignLog/20260131", "", 1},
    {"AtThePendingFolder", "SignLog/.pending", "b\r\n\r\nx\r\n\r\ns", 0},
    {"AtTheMarker", "SignLog/.pending/20260131_K1_K2_K3_sign.log", "b\r\n\r\nx\r\n\r\ns", 0},
    {"AtTheHeldFolder", "SignLog/.held", "b\r\n\r\nx\r\n\r\ns", 0},
};

class SignLogFifoTest : public SignLogHeldTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(SignLogFifoTest, NothingBlocks) {
    const FifoCase& c = GetParam();
    const std::string at = scratch_.Path() + c.at;
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    Write("b", "K3", std::chrono::seconds(10));
    EXPECT_EQ(ReadFileBytes(File()), c.fileAfter);
    if (std::string(c.at) != "SignLog/.held") {
        EXPECT_EQ(HeldCount(), c.held);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, SignLogFifoTest, ::testing::ValuesIn(kFifoCases), RowName());
#endif

} // namespace
} // namespace varnotte
