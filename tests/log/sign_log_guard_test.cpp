// What guards the log's files: the marker of an append in progress (a record cut by a killed
// process is removed before the next one is appended), and links, which are never followed.
#include "log/sign_log.h"
#include "platform/platform.h"
#include "row_name.h"
#include "scratch_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace varnotte {
namespace {

using testing::CScratchFolder;
using testing::FolderEntries;
using testing::ReadFileBytes;
using testing::RowName;
using testing::WriteFileBytes;

const char kDate[] = "20260131";
const char kSep = platform::PathSeparator();
const char kName[] = "K1_K2_K3_sign.log";
const std::string kFirst = "a\r\n\r\nx\r\n\r\ns";  // the record of ("a", "x", "s")
const std::string kSecond = "b\r\n\r\ny\r\n\r\nt"; // the record of ("b", "y", "t")

class SignLogGuardTest : public ::testing::Test {
  protected:
    std::string LogFolder() const { return scratch_.Path() + "SignLog"; }
    std::string DayFolder() const { return LogFolder() + kSep + kDate; }
    std::string File() const { return DayFolder() + kSep + kName; }
    std::string Pending() const { return LogFolder() + kSep + ".pending"; }
    std::string Marker(const std::string& name = kName) const {
        return Pending() + kSep + kDate + "_" + name;
    }

    void Write(const std::string& xml, const std::string& signText, const std::string& sig) {
        WriteSignLogAt(scratch_.Path(), kDate, 1, 0, "K1", "K2", "K3", xml, signText, sig);
    }

    CScratchFolder scratch_;
};

// The state a killed append leaves: the file with a cut record at its end, and a marker.
struct MarkerCase {
    const char* name;
    bool hasFirstRecord; // the file holds kFirst before the cut piece
    std::string marker;  // the marker's bytes
    std::string onDisk;  // the file after the next record (kSecond)
};

void PrintTo(const MarkerCase& row, std::ostream* out) { *out << row.name; }

const std::string kCut = "<cut record";
const std::string kLength = std::to_string(kFirst.size());

const std::string kCutSize = std::to_string(kCut.size());

const MarkerCase kMarkerCases[] = {
    {"CutRecordIsRemovedFirst", true, kLength + " 100\n", kFirst + kSecond},
    {"CutFirstRecordLeavesAnEmptyFile", false, "0 100\n", kSecond},
    // Killed after its append, before the marker went: the record is whole and stays.
    {"WholeRecordIsKept", true, kLength + " " + kCutSize + "\n", kFirst + kCut + kSecond},
    // A marker without its line feed was cut while it was written, before the append began:
    // the file is whole, and nothing is cut.
    {"MarkerCutWhileWrittenIsIgnored", true, kLength + " 10", kFirst + kCut + kSecond},
    {"EmptyMarkerIsIgnored", true, "", kFirst + kCut + kSecond},
    {"MarkerWithoutRecordSizeIsIgnored", true, kLength + "\n", kFirst + kCut + kSecond},
    {"MarkerThatIsNoNumberIsIgnored", true, "1x 100\n", kFirst + kCut + kSecond},
    {"MarkerWithMoreAfterItIsIgnored", true, kLength + " 100\n1", kFirst + kCut + kSecond},
    {"MarkerOfTooManyDigitsIsIgnored", true, std::string(25, '1') + " 100\n",
     kFirst + kCut + kSecond},
    // The file was cut or replaced by someone else since: it is never lengthened.
    {"MarkerBeyondTheFileChangesNothing", true, "1000 100\n", kFirst + kCut + kSecond},
};

class SignLogMarkerTest : public SignLogGuardTest,
                          public ::testing::WithParamInterface<MarkerCase> {};

// A marker file in the pending folder: where the file system keeps no extended attributes
// (Windows), and what an earlier version left.
TEST_P(SignLogMarkerTest, NextAppendCutsBackToTheMarkedLength) {
    const MarkerCase& c = GetParam();
    Write("a", "x", "s"); // makes every folder
    WriteFileBytes(File(), (c.hasFirstRecord ? kFirst : "") + kCut);
    std::filesystem::create_directories(Pending());
    WriteFileBytes(Marker(), c.marker);
    Write("b", "y", "t");
    EXPECT_EQ(ReadFileBytes(File()), c.onDisk);
    EXPECT_EQ(ReadFileBytes(Marker()), "") << "the marker still marks an append";
}

#ifndef _WIN32
// The marker as the log file's own extended attribute, as the module keeps it where it can.
TEST_P(SignLogMarkerTest, MarkOnTheFileCutsBackToo) {
    const MarkerCase& c = GetParam();
    Write("a", "x", "s");
    WriteFileBytes(File(), (c.hasFirstRecord ? kFirst : "") + kCut);
    if (setxattr(File().c_str(), "user.varnotte.append", c.marker.data(), c.marker.size(), 0) !=
        0) {
        GTEST_SKIP() << "no extended attributes here";
    }
    Write("b", "y", "t");
    EXPECT_EQ(ReadFileBytes(File()), c.onDisk);
    char left[8];
    EXPECT_LT(getxattr(File().c_str(), "user.varnotte.append", left, sizeof left), 0)
        << "the mark stays after the append";
}
#endif

INSTANTIATE_TEST_SUITE_P(Markers, SignLogMarkerTest, ::testing::ValuesIn(kMarkerCases), RowName());

// The same cases where the file system keeps no extended attributes (as on Windows): the marker
// file of the log file, rewritten in place, is what guards every append.
class SignLogMarkerFileTest : public SignLogMarkerTest {
  protected:
    void SetUp() override { platform::SetFileMarksForTests(false); }
    void TearDown() override { platform::SetFileMarksForTests(true); }
};

TEST_P(SignLogMarkerFileTest, MarkerFileCutsBackAndIsEmptiedAfterTheAppend) {
    const MarkerCase& c = GetParam();
    Write("a", "x", "s");
    EXPECT_EQ(ReadFileBytes(Marker()), "") << "the marker file marks no append after one";
    WriteFileBytes(File(), (c.hasFirstRecord ? kFirst : "") + kCut);
    WriteFileBytes(Marker(), c.marker);
    Write("b", "y", "t");
    EXPECT_EQ(ReadFileBytes(File()), c.onDisk);
    EXPECT_EQ(ReadFileBytes(Marker()), "");
}

INSTANTIATE_TEST_SUITE_P(Markers, SignLogMarkerFileTest, ::testing::ValuesIn(kMarkerCases),
                         RowName());

TEST_F(SignLogGuardTest, MarkerOfOneFileLeavesTheOthersAlone) {
    Write("a", "x", "s");
    WriteSignLogAt(scratch_.Path(), kDate, 2, 0, "K1", "K2", "K3", "a", "x", "s");
    const std::string verifyFile = DayFolder() + kSep + "K1_K2_K3_verifysign.log";
    WriteFileBytes(verifyFile, kFirst + kCut);
    WriteFileBytes(Marker("K1_K2_K3_verifysign.log"), kLength + " 100\n");
    Write("b", "y", "t"); // the sign file: its own marker is absent
    EXPECT_EQ(ReadFileBytes(File()), kFirst + kSecond);
    EXPECT_EQ(ReadFileBytes(verifyFile), kFirst + kCut);
}

// A marker folder that cannot be used does not cost the record.
TEST_F(SignLogGuardTest, UnusableMarkerFolderStillAppends) {
    ASSERT_TRUE(platform::CreateFolder(LogFolder()));
    WriteFileBytes(LogFolder() + kSep + ".pending", "not a folder");
    Write("a", "x", "s");
    Write("b", "y", "t");
    EXPECT_EQ(ReadFileBytes(File()), kFirst + kSecond);
}

// A symbolic link at link to target; false where the system makes none (mingw's runtime has no
// std::filesystem links, so Windows asks for one itself).
bool MakeLink(const std::string& target, const std::string& link, bool isFolder) {
#ifdef _WIN32
    const DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Wine's CreateSymbolicLinkA reports success and makes nothing: look at what stands there.
    CreateSymbolicLinkA(link.c_str(), target.c_str(),
                        (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged);
    const DWORD attributes = GetFileAttributesA(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code error;
    if (isFolder) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
    return !error;
#endif
}

// Links where the log's folders or files stand: nothing is written through them.
enum class LinkAt { kLogFolder, kDayFolder, kLogFile, kPendingFolder, kMarker };

struct LinkCase {
    const char* name;
    LinkAt at;
    bool isRecordWritten; // the record still lands in the day folder
};

void PrintTo(const LinkCase& row, std::ostream* out) { *out << row.name; }

const LinkCase kLinkCases[] = {
    {"LogFolderIsALink", LinkAt::kLogFolder, false},
    {"DayFolderIsALink", LinkAt::kDayFolder, false},
    {"LogFileIsALink", LinkAt::kLogFile, false},
    {"PendingFolderIsALink", LinkAt::kPendingFolder, true},
    {"MarkerIsALink", LinkAt::kMarker, true},
};

class SignLogLinkTest : public SignLogGuardTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SignLogLinkTest, LinksAreNotFollowed) {
    const LinkCase& c = GetParam();
    namespace fs = std::filesystem;
    const std::string outside = scratch_.Path() + "outside";
    ASSERT_TRUE(platform::CreateFolder(outside));
    const std::string target = outside + kSep + "target.log";
    WriteFileBytes(target, "keep");
    bool isMade = false;
    switch (c.at) {
    case LinkAt::kLogFolder:
        isMade = MakeLink(outside, LogFolder(), true);
        break;
    case LinkAt::kDayFolder:
        ASSERT_TRUE(platform::CreateFolder(LogFolder()));
        isMade = MakeLink(outside, DayFolder(), true);
        break;
    case LinkAt::kLogFile:
        fs::create_directories(DayFolder());
        isMade = MakeLink(target, File(), false);
        break;
    case LinkAt::kPendingFolder:
        fs::create_directories(LogFolder());
        isMade = MakeLink(outside, Pending(), true);
        break;
    case LinkAt::kMarker:
        fs::create_directories(Pending());
        isMade = MakeLink(target, Marker(), false);
        break;
    }
    if (!isMade) {
        GTEST_SKIP() << "no symbolic links here";
    }
    Write("a", "x", "s");
    EXPECT_EQ(FolderEntries(outside), std::set<std::string>{"target.log"});
    EXPECT_EQ(ReadFileBytes(target), "keep");
    if (c.isRecordWritten) {
        EXPECT_EQ(ReadFileBytes(File()), kFirst);
    } else {
        EXPECT_EQ(ReadFileBytes(File()), c.at == LinkAt::kLogFile ? "keep" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SignLogLinkTest, ::testing::ValuesIn(kLinkCases), RowName());

// A marker that is not a regular file of ours, of one link and of the log file's owner, is never
// acted on, whoever planted it: nothing is cut, the planted file is left exactly as it is, and
// the record is appended (unguarded).
enum class PlantedMarker { kOtherOwner, kTwoLinks, kWritableByOthers, kFifo };

struct PlantedMarkerCase {
    const char* name;
    PlantedMarker kind;
};

void PrintTo(const PlantedMarkerCase& row, std::ostream* out) { *out << row.name; }

const PlantedMarkerCase kPlantedMarkerCases[] = {
    {"OfAnotherUser", PlantedMarker::kOtherOwner},
    {"WithTwoLinks", PlantedMarker::kTwoLinks},
    {"Mode0666", PlantedMarker::kWritableByOthers},
    {"Fifo", PlantedMarker::kFifo},
};

class SignLogPlantedMarkerTest : public SignLogGuardTest,
                                 public ::testing::WithParamInterface<PlantedMarkerCase> {};

TEST_P(SignLogPlantedMarkerTest, IsIgnoredAndLeftAsItIs) {
    const PlantedMarkerCase& c = GetParam();
    Write("a", "x", "s");
    Write("b", "y", "t");
    const std::string planted = "0 99999999\n"; // would cut the file to nothing
    const std::string outside = scratch_.Path() + "outside";
    ASSERT_TRUE(platform::CreateFolder(Pending()));
    std::filesystem::remove(Marker()); // the idle marker file, where the module keeps one
#ifdef _WIN32
    if (c.kind != PlantedMarker::kTwoLinks) {
        GTEST_SKIP() << "owners, modes and FIFOs are POSIX matters";
    }
    WriteFileBytes(outside, planted);
    ASSERT_TRUE(CreateHardLinkA(Marker().c_str(), outside.c_str(), nullptr));
#else
    if (c.kind == PlantedMarker::kFifo) {
        ASSERT_EQ(mkfifo(Marker().c_str(), 0600), 0);
    } else {
        WriteFileBytes(Marker(), planted);
        chmod(Marker().c_str(), c.kind == PlantedMarker::kWritableByOthers ? 0666 : 0600);
    }
    if (c.kind == PlantedMarker::kTwoLinks) {
        ASSERT_EQ(link(Marker().c_str(), outside.c_str()), 0);
    }
    if (c.kind == PlantedMarker::kOtherOwner) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "another owner needs root";
        }
        ASSERT_EQ(chown(Marker().c_str(), 65534, 65534), 0);
    }
#endif
    const std::string third = "c\r\n\r\nz\r\n\r\nu";
    Write("c", "z", "u");
    EXPECT_EQ(ReadFileBytes(File()), kFirst + kSecond + third);
    if (c.kind != PlantedMarker::kFifo) {
        EXPECT_EQ(ReadFileBytes(Marker()), planted);
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Marker())));
}

INSTANTIATE_TEST_SUITE_P(Planted, SignLogPlantedMarkerTest,
                         ::testing::ValuesIn(kPlantedMarkerCases), RowName());

// A hard link planted at the log file's name: the record goes into a new file of ours that
// keeps the earlier records; the linked file is not written (a `cp -al` snapshot's link count
// is the same case: its copy keeps what it held).
TEST_F(SignLogGuardTest, HardLinkAtTheLogFileIsNotWrittenThrough) {
    Write("a", "x", "s");
    const std::string outside = scratch_.Path() + "outside.log";
#ifdef _WIN32
    ASSERT_TRUE(CreateHardLinkA(outside.c_str(), File().c_str(), nullptr));
#else
    ASSERT_EQ(link(File().c_str(), outside.c_str()), 0);
#endif
    Write("b", "y", "t");
    EXPECT_EQ(ReadFileBytes(File()), kFirst + kSecond);
    EXPECT_EQ(ReadFileBytes(outside), kFirst);
    EXPECT_EQ(FolderEntries(DayFolder()), std::set<std::string>{kName}) << "a copy stayed behind";
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

// A marker name that is a hard link to another file: that file is never truncated or written.
TEST_F(SignLogGuardTest, HardLinkAtTheMarkerIsNotWrittenThrough) {
    Write("a", "x", "s");
    const std::string outside = scratch_.Path() + "outside";
    WriteFileBytes(outside, "keep me");
    ASSERT_TRUE(platform::CreateFolder(Pending()));
    std::filesystem::remove(Marker()); // the idle marker file, where the module keeps one
#ifdef _WIN32
    ASSERT_TRUE(CreateHardLinkA(Marker().c_str(), outside.c_str(), nullptr));
#else
    ASSERT_EQ(link(outside.c_str(), Marker().c_str()), 0);
#endif
    Write("b", "y", "t");
    EXPECT_EQ(ReadFileBytes(outside), "keep me");
    EXPECT_EQ(ReadFileBytes(File()), kFirst + kSecond);
}

#ifndef _WIN32
// The log file is made the caller's own private file before anything is appended: one that
// others may read (made 0666 by someone sharing the folder) loses those bits first.
TEST_F(SignLogGuardTest, LogFileThatOthersMayReadIsMadePrivateBeforeTheAppend) {
    Write("a", "x", "s");
    ASSERT_EQ(chmod(File().c_str(), 0666), 0);
    Write("b", "y", "t");
    struct stat info;
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(File()), kFirst + kSecond);
}
#endif

} // namespace
} // namespace varnotte
