// The operation log on disk: folders, file names, record bytes, and concurrent appenders.
#include "code_page.h"
#include "log/sign_log.h"
#include "platform/platform.h"
#include "row_name.h"
#include "scratch_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace varnotte {
namespace {

using testing::RowName;

using testing::CScratchFolder;
using testing::FolderEntries;
using testing::IsFolder;
using testing::ReadFileBytes;

// Writes log records into a scratch folder and compares what then stands on disk, byte for byte.
// The fixture fixes the date, so a record with three keys lands in a known place: SignLog, the
// date, then a file named after the keys. The table suites built on it cover record bytes, empty
// keys and file names, and the threaded tests let several calls append to one file. Two tests
// stand outside it, one needing a new base folder each round, the other the real folder and date.
// The last suite checks how the log's place is chosen from given paths.
const char kDate[] = "20260131";
const char kSep = platform::PathSeparator();

class SignLogTest : public ::testing::Test {
  protected:
    // The scratch path has to end in a separator, since SignLog is joined straight onto it; the
    // levels below add kSep themselves.
    std::string LogFolder() const { return scratch_.Path() + "SignLog"; }
    std::string DayFolder() const { return LogFolder() + kSep + kDate; }
    std::string FileInDay(const std::string& name) const { return DayFolder() + kSep + name; }
    std::string PendingFolder() const { return LogFolder() + kSep + ".pending"; }
    // The log folder's entries but the pending folder, which only a file system without
    // extended attributes needs (Windows: always).
    std::set<std::string> LogEntries() const {
        // Erasing a name that is not in the set changes nothing, so the same comparison holds with
        // and without a pending folder.
        std::set<std::string> names = FolderEntries(LogFolder());
        names.erase(".pending");
        return names;
    }

    // Fills in the scratch folder and the fixed date, so a test varies just the kind, the keys and
    // the texts. No result comes back, so a test has to read the outcome from the disk.
    void Write(int kind, const std::string& k1, const std::string& k2, const std::string& k3,
               const std::string& xml, const std::string& signText, const std::string& sig) {
        WriteSignLogAt(scratch_.Path(), kDate, kind, 0, k1, k2, k3, xml, signText, sig);
    }

    // GoogleTest builds a new fixture object for each test, so no test sees records left by
    // another, and the exact folder listings below can hold.
    CScratchFolder scratch_;
};

// The three texts are what the caller passes in; onDisk is the whole file after one call,
// separators included.
struct RecordCase {
    const char* name;
    std::string xml, signText, signature;
    std::string onDisk;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages; without it the row would be shown as raw bytes.
void PrintTo(const RecordCase& row, std::ostream* out) { *out << row.name; }

class SignLogRecordTest : public SignLogTest, public ::testing::WithParamInterface<RecordCase> {};

// The texts are parted by two line feeds, four bytes once written as CR LF, and nothing follows
// the signature. Each line feed gets a CR whatever stands before it, so a CR LF passed in comes
// out as CR CR LF, while a CR alone stays as it is.
TEST_P(SignLogRecordTest, RecordIsTheThreeTextsWithLineFeedsAsCrLf) {
    const RecordCase& c = GetParam();
    Write(1, "004", "1100203130", "00012345", c.xml, c.signText, c.signature);
    EXPECT_EQ(ReadFileBytes(FileInDay("004_1100203130_00012345_sign.log")), c.onDisk);
}

// Builds the long multi-line text of the last record row; a count of zero gives an empty string.
std::string Repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// The sizes around the buffer edge: 16374 + 4 + 1 + 4 + 1 = 16384 bytes fill it exactly, and 16375
// makes 16385. The last row is 14012 bytes before its line feeds grow, but 17513 after (3500 * 5 +
// 4 + 4 + 4 + 1), so a size taken from the input alone would choose the wrong buffer.
const RecordCase kRecordCases[] = {
    {"Plain", "a", "x", "s", "a\r\n\r\nx\r\n\r\ns"},
    {"EmptyTexts", "", "", "", "\r\n\r\n\r\n\r\n"},
    {"LineFeedsInsideEveryText", "<a>\n<b/>\n</a>\n", "x\ny", "\ns",
     "<a>\r\n<b/>\r\n</a>\r\n\r\n\r\nx\r\ny\r\n\r\n\r\ns"},
    {"CrLfInXmlBecomesCrCrLf", "<a>\r\n</a>", "x", "s", "<a>\r\r\n</a>\r\n\r\nx\r\n\r\ns"},
    {"LoneCrKept", "a\rb", "x\r", "s", "a\rb\r\n\r\nx\r\r\n\r\ns"},
    // 发票 in GBK: bytes written as they are.
    {"GbkBytesUnchanged", "<fpmc>\xB7\xA2\xC6\xB1</fpmc>", "\xB7\xA2",
     "MEUCIQ+/=", "<fpmc>\xB7\xA2\xC6\xB1</fpmc>\r\n\r\n\xB7\xA2\r\n\r\nMEUCIQ+/="},
    // The usual record is built on the stack (16384 bytes), larger ones on the heap: the same
    // bytes either way, at the edge too, and line feeds count toward the size.
    {"RecordFillingTheStackBuffer", std::string(16374, 'a'), "x", "s",
     std::string(16374, 'a') + "\r\n\r\nx\r\n\r\ns"},
    {"RecordOneByteLarger", std::string(16375, 'a'), "x", "s",
     std::string(16375, 'a') + "\r\n\r\nx\r\n\r\ns"},
    {"LineFeedsMakeTheRecordLarge", Repeated("<a>\n", 3500), "x\ny", "s",
     Repeated("<a>\r\n", 3500) + "\r\n\r\nx\r\ny\r\n\r\ns"},
};

INSTANTIATE_TEST_SUITE_P(Records, SignLogRecordTest, ::testing::ValuesIn(kRecordCases), RowName());

// The signature of one record touches the xml of the next ("s" then "b"): a reader of the file
// gets no separator between records, and adding one would change the format.
TEST_F(SignLogTest, RecordsOfOneInvoiceFollowEachOtherWithNothingBetween) {
    Write(1, "K1", "K2", "K3", "a", "x", "s");
    Write(1, "K1", "K2", "K3", "b", "y", "t");
    EXPECT_EQ(ReadFileBytes(FileInDay("K1_K2_K3_sign.log")),
              "a\r\n\r\nx\r\n\r\nsb\r\n\r\ny\r\n\r\nt");
}

TEST_F(SignLogTest, KindOneIsSigningEveryOtherKindVerification) {
    Write(1, "K1", "K2", "K3", "a", "x", "s1");
    // The kind doubles as the signature text, so the file shows which call wrote each record and
    // that they stand in call order: 2, 0, -1, 3.
    for (int kind : {2, 0, -1, 3}) {
        Write(kind, "K1", "K2", "K3", "a", "x", std::to_string(kind));
    }
    // The exact set shows that the other kinds share one verification file and that none of them
    // makes a third name.
    EXPECT_EQ(FolderEntries(DayFolder()),
              (std::set<std::string>{"K1_K2_K3_sign.log", "K1_K2_K3_verifysign.log"}));
    EXPECT_EQ(ReadFileBytes(FileInDay("K1_K2_K3_sign.log")), "a\r\n\r\nx\r\n\r\ns1");
    EXPECT_EQ(ReadFileBytes(FileInDay("K1_K2_K3_verifysign.log")),
              "a\r\n\r\nx\r\n\r\n2a\r\n\r\nx\r\n\r\n0a\r\n\r\nx\r\n\r\n-1a\r\n\r\nx\r\n\r\n3");
}

struct EmptyKeyCase {
    const char* name;
    std::string k1, k2, k3;
};

void PrintTo(const EmptyKeyCase& row, std::ostream* out) { *out << row.name; }

class SignLogEmptyKeyTest : public SignLogTest,
                            public ::testing::WithParamInterface<EmptyKeyCase> {};

// One empty key is enough to drop the record, but the folders are made all the same, so a day
// folder without files is a normal result.
TEST_P(SignLogEmptyKeyTest, MakesTheFoldersAndNoFile) {
    const EmptyKeyCase& c = GetParam();
    Write(2, c.k1, c.k2, c.k3, "a", "x", "s");
    EXPECT_TRUE(IsFolder(DayFolder()));
    // Compares the unfiltered listing, unlike the name tests: with an empty key not even a
    // .pending folder may appear.
    EXPECT_EQ(FolderEntries(LogFolder()), std::set<std::string>{kDate});
    EXPECT_TRUE(FolderEntries(DayFolder()).empty());
}

const EmptyKeyCase kEmptyKeyCases[] = {
    {"AllEmpty", "", "", ""},
    {"FirstEmpty", "", "K2", "K3"},
    {"SecondEmpty", "K1", "", "K3"},
    {"ThirdEmpty", "K1", "K2", ""},
};

INSTANTIATE_TEST_SUITE_P(Keys, SignLogEmptyKeyTest, ::testing::ValuesIn(kEmptyKeyCases), RowName());

// Both levels are there before the first write, so a call that took an existing folder for a
// failure would lose the record here.
TEST_F(SignLogTest, ExistingFoldersAreUsedAsTheyAre) {
    ASSERT_TRUE(platform::CreateFolder(LogFolder()));
    ASSERT_TRUE(platform::CreateFolder(DayFolder()));
    Write(1, "K1", "K2", "K3", "a", "x", "s");
    EXPECT_EQ(ReadFileBytes(FileInDay("K1_K2_K3_sign.log")), "a\r\n\r\nx\r\n\r\ns");
}

// Three stages in one scratch folder, each blocking one level: the base, SignLog, then the day
// folder. The first two lose the record, whereas the third keeps it for later.
TEST_F(SignLogTest, StopsSilentlyWhereAFolderCannotBeHad) {
    // Base folder missing: SignLog cannot be made under it.
    const std::string missingBase = scratch_.Path() + "missing" + kSep;
    WriteSignLogAt(missingBase, kDate, 1, 0, "K1", "K2", "K3", "a", "x", "s");
    // The call may make SignLog and what lies below it, but not the base folder it was given.
    EXPECT_FALSE(platform::PathExists(missingBase));

    // A file where SignLog belongs: no day folder can be made.
    testing::WriteFileBytes(LogFolder(), "not a folder");
    Write(1, "K1", "K2", "K3", "a", "x", "s");
    EXPECT_EQ(ReadFileBytes(LogFolder()), "not a folder");
    // The blocking file is the sole entry, so the record was not put down anywhere else under the
    // base either.
    EXPECT_EQ(FolderEntries(scratch_.Path()), std::set<std::string>{"SignLog"});
    // Clears the way for the next stage, which needs a real folder under this name.
    std::filesystem::remove(LogFolder());

    // A file where the day folder belongs: the open fails, and the record waits in the log
    // folder until its day folder can be had, then lands before the next one.
    ASSERT_TRUE(platform::CreateFolder(LogFolder()));
    testing::WriteFileBytes(DayFolder(), "not a folder");
    Write(1, "K1", "K2", "K3", "a", "x", "s");
    EXPECT_EQ(ReadFileBytes(DayFolder()), "not a folder");
    // The kDate entry here is still the blocking file, not a folder; the record itself went to
    // .held beside it.
    EXPECT_EQ(LogEntries(), (std::set<std::string>{".held", kDate}));
    EXPECT_EQ(FolderEntries(LogFolder() + kSep + ".held").size(), 1u);
    // With the blocking file gone, the next call can make the day folder, which is what releases
    // the held record.
    std::filesystem::remove(DayFolder());
    // A single call now writes two records: the held "a" first, then its own "b", so the file
    // keeps the order in which the calls were made.
    Write(1, "K1", "K2", "K3", "b", "y", "t");
    EXPECT_EQ(ReadFileBytes(FileInDay("K1_K2_K3_sign.log")),
              "a\r\n\r\nx\r\n\r\nsb\r\n\r\ny\r\n\r\nt");
    // The held copy has to go once it is written, or a later call would append the same record
    // again.
    EXPECT_TRUE(FolderEntries(LogFolder() + kSep + ".held").empty());
}

// fileName is the complete name expected, with the underscores that join the keys and the ending
// for kind 1.
struct NameCase {
    const char* name;
    std::string k1, k2, k3;
    std::string fileName;
    bool needsGbkCodePage; // the name holds GBK characters the system must take as such
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class SignLogNameTest : public SignLogTest, public ::testing::WithParamInterface<NameCase> {};

// A byte that is refused is replaced by one underscore, never dropped, so a key keeps its length.
// Since separators are among them, a key such as "..\.." cannot lead out of the day folder.
TEST_P(SignLogNameTest, RefusedCharactersBecomeUnderscoresInsideTheDayFolder) {
    const NameCase& c = GetParam();
    // Rows that keep GBK bytes in the file name need a system that reads them as GBK; the rows
    // that end in plain ASCII names run under any code page.
    if (c.needsGbkCodePage && !testing::SystemCodePageIsGbk()) {
        GTEST_SKIP() << testing::SystemCodePageName() << " is not GBK";
    }
    Write(1, c.k1, c.k2, c.k3, "a", "x", "s");
    // Finding the date as the only entry shows that no part of a key became a folder of its own
    // beside the day folder.
    EXPECT_EQ(LogEntries(), std::set<std::string>{kDate});
    EXPECT_EQ(FolderEntries(DayFolder()), std::set<std::string>{c.fileName});
    // Markers may stay behind after a call, but they must be empty; bytes in one would mean an
    // append that did not finish. Where there are no markers the loop has nothing to check.
    for (const std::string& marker : FolderEntries(PendingFolder())) {
        EXPECT_EQ(ReadFileBytes(PendingFolder() + kSep + marker), "")
            << "marker still marks an append";
    }
    EXPECT_EQ(ReadFileBytes(FileInDay(c.fileName)), "a\r\n\r\nx\r\n\r\ns");
}

// Joining underscores count too. For the pairs B9 5C and 99 7C that gives 2 + 1 + 2 + 1 = 6 before
// K3, and for the control bytes behind lead bytes 4 + 1 + 2 + 1 + 2 + 1 = 11 before "sign.log". In
// "\x81/" the slash is no trail byte, so both bytes are replaced singly: "004", four underscores,
// "1".
const NameCase kNameCases[] = {
    {"DigitsUnchanged", "004", "1100203130", "00012345", "004_1100203130_00012345_sign.log", false},
    {"EveryRefusedCharacter", "\\/:*?\"<>|", "K2", "K3",
     "_________"
     "_K2_K3_sign.log",
     false},
    {"ControlBytes", std::string("\t\n\r\x01\x1F\x7F", 6), std::string("a\0b", 3), "K3",
     "______"
     "_a_b_K3_sign.log",
     false},
    {"ParentFolderTricks", "..", "..\\..", "../x", ".._.._.._.._x_sign.log", false},
    {"SpacesAndDotsKept", " 1 ", "a.b", "-", " 1 _a.b_-_sign.log", false},
    // B9 5C and 99 7C are GBK characters whose trail bytes equal '\' and '|': another code
    // page would split them, so the whole pair goes.
    {"GbkPairsEndingInSeparatorsBecomeTwoUnderscores", "\xB9\x5C", "\x99\x7C", "K3",
     "______K3_sign.log", false},
    // A lead byte shields nothing: a byte that is no trail byte is judged on its own.
    {"LeadByteBeforeSlash", "004", "\x81/", "1", "004____1_sign.log", false},
    {"LeadByteBeforeEveryRefusedCharacter", "\x81\\\x81/\x81:\x81*\x81?\x81\"\x81<\x81>\x81|", "K2",
     "K3", std::string(18, '_') + "_K2_K3_sign.log", false},
    {"LeadByteBeforeControlBytes", "\xB7\x01\xFE\x1F", "\x81\x7F", "\xA1\t",
     std::string(11, '_') + "sign.log", false},
    {"LeadByteBeforeDot", "\x81..", "K2", "K3", "_.._K2_K3_sign.log", false},
    {"LeadByteAtTheEnd", "12\xB7", "K2", "\xFE", "12__K2___sign.log", false},
    {"ChineseNamesKeptByteForByte", "\xB7\xA2\xC6\xB1", "\x81\x40\xFE\xFE", "\xB1\xB1\xBE\xA9",
     "\xB7\xA2\xC6\xB1_\x81\x40\xFE\xFE_\xB1\xB1\xBE\xA9_sign.log", true},
    {"GbkCharacterBeforeRefusedOne", "\xB7\xA2/", "K2", "K3", "\xB7\xA2__K2_K3_sign.log", true},
};

INSTANTIATE_TEST_SUITE_P(Names, SignLogNameTest, ::testing::ValuesIn(kNameCases), RowName());

// The holder takes the file through the same class the platform layer offers for exclusive
// appends, so the writer thread meets a real lock.
TEST_F(SignLogTest, SecondAppenderWaitsForTheHolderThenAppends) {
    Write(1, "K1", "K2", "K3", "a", "x", "s"); // makes the folders and the file
    platform::ExclusiveAppendFile holder;
    ASSERT_TRUE(holder.Open(FileInDay("K1_K2_K3_sign.log"), 0));

    // Atomic because the writer thread sets it while the test thread reads it.
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        Write(1, "K1", "K2", "K3", "b", "y", "t");
        returned = true;
    });
    // Gives the writer time to reach the locked file; a call that did not wait would have returned
    // well within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "the second call did not wait for the file";
    // Appended while the writer is still waiting, so "H" must come between the two records; it
    // would stand elsewhere if the writer had slipped in or wrote at an old end of file.
    ASSERT_TRUE(holder.Append("H", 1));
    // Must come before the join, since the writer can only finish once the file is free.
    holder.Close();
    writer.join();
    EXPECT_EQ(ReadFileBytes(FileInDay("K1_K2_K3_sign.log")),
              "a\r\n\r\nx\r\n\r\nsHb\r\n\r\ny\r\n\r\nt");
}

// The 400 records are identical, so the expected file does not depend on which thread went first,
// and any lost, torn or interleaved record breaks the comparison.
TEST_F(SignLogTest, ConcurrentAppendersAllLandWhole) {
    const std::string xml(2000, 'x'); // long enough that a torn write would show
    const int threads = 8, recordsEach = 50;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int r = 0; r < recordsEach; ++r) {
                Write(1, "K1", "K2", "K3", xml, "sign\ntext", "sig");
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    std::string expected;
    for (int i = 0; i < threads * recordsEach; ++i) {
        // One record is 2000 + 4 + 10 + 4 + 3 = 2021 bytes, the line feed in "sign\ntext" having
        // grown to two.
        expected += xml + "\r\n\r\nsign\r\ntext\r\n\r\nsig";
    }
    // Compares inside EXPECT_TRUE so that a failure does not print two strings of about 800 KB.
    EXPECT_TRUE(ReadFileBytes(FileInDay("K1_K2_K3_sign.log")) == expected);
}

// The first records of a day at once: every call finds the day folder missing and one makes
// it. The others once gave up when they then found it standing, and their records were lost.
TEST(SignLogFirstOfDayTest, ConcurrentFirstRecordsAllLand) {
    const int threads = 8;
    // The race exists only until the folder is there, so each round starts over with a new base
    // folder.
    for (int round = 0; round < 100; ++round) {
        CScratchFolder base;
        std::atomic<bool> isStarted{false};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                // Holds the threads back until the whole pool exists; otherwise the first could
                // have made the folders before the last one started.
                while (!isStarted) {
                    std::this_thread::yield();
                }
                WriteSignLogAt(base.Path(), kDate, 1, 0, "K1", "K2", "K3", "a", "x", "s");
            });
        }
        isStarted = true;
        for (std::thread& t : pool) {
            t.join();
        }
        const std::string file =
            base.Path() + "SignLog" + kSep + kDate + kSep + "K1_K2_K3_sign.log";
        // Eight records of 11 bytes make 88. The size is enough to show a lost record, as the
        // records are all the same.
        ASSERT_EQ(ReadFileBytes(file).size(), threads * std::string("a\r\n\r\nx\r\n\r\ns").size())
            << "round " << round;
    }
}

// The one test of the real base folder: SignLog beside this test program, today's date.
TEST(SignLogRealFolderTest, WritesBesideTheExecutableUnderToday) {
    // The date is taken on both sides of the call, because midnight may pass in between and the
    // record may then stand under either day.
    const std::string before = platform::LocalDateYmd();
    // A clock reading in the key gives the run a file name of its own, so records from an earlier
    // run do not end up in the comparison.
    const std::string key3 =
        "T" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    WriteSignLog(1, 0, "VNTEST", "REALFOLDER", key3, "a", "x", "s");
    const std::string after = platform::LocalDateYmd();

    const std::string base = platform::FolderOfPath(platform::ExecutablePath());
    ASSERT_FALSE(base.empty());
#ifdef _WIN32
    EXPECT_TRUE(platform::PathExists(base + "test_log.exe")) << base;
#else
    EXPECT_TRUE(platform::PathExists(base + "test_log")) << base;
#endif
    bool found = false;
    // Usually both dates are the same: the first pass finds and removes the file, the second finds
    // nothing, and found stays true. Just the file is removed; the folders stay.
    for (const std::string& date : {before, after}) {
        const std::string file =
            base + "SignLog" + kSep + date + kSep + "VNTEST_REALFOLDER_" + key3 + "_sign.log";
        if (platform::PathExists(file)) {
            EXPECT_EQ(ReadFileBytes(file), "a\r\n\r\nx\r\n\r\ns");
            std::filesystem::remove(file);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace varnotte

namespace varnotte {
namespace {

// logDir, stateHome and home are null where the setting is absent. makesParent tells whether the
// parent folder may have to be created first.
struct PlaceCase {
    const char* name;
    std::string executable;
    const char* logDir;
    const char* stateHome;
    const char* home;
    std::string parent; // "" for no log folder
    std::string folder;
    bool makesParent;
};

void PrintTo(const PlaceCase& row, std::ostream* out) { *out << row.name; }

class SignLogPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

// Without a parent there is no log at all, so the name must be empty too.
TEST_P(SignLogPlaceTest, FollowsWhereTheExecutableIs) {
    const PlaceCase& c = GetParam();
    const CLogPlace place = SignLogPlaceFor(c.executable, c.logDir, c.stateHome, c.home);
    EXPECT_EQ(place.parent, c.parent);
    EXPECT_EQ(place.name, c.parent.empty() ? "" : c.folder);
    EXPECT_EQ(place.makesParent, c.makesParent);
}

#ifdef _WIN32
// The DLL logs beside the executable wherever it is.
const PlaceCase kPlaceCases[] = {
    {"BesideTheProgram", "C:\\Billing\\host.exe", "D:\\logs", nullptr, nullptr, "C:\\Billing\\",
     "SignLog", false},
    {"ProgramFiles", "C:\\Program Files\\Shop\\host.exe", nullptr, nullptr, nullptr,
     "C:\\Program Files\\Shop\\", "SignLog", false},
};
#else
// A program outside the system folders logs beside itself and ignores logDir. For one inside them
// logDir comes first, split at its last part ("/var/log/shop/" gives "/var/log/" and "shop"); a
// relative one means no log, with no fallback. Next comes stateHome, where a relative value is
// passed over in favour of home. Folder names count as whole parts, so /library is not /lib.
const PlaceCase kPlaceCases[] = {
    {"OwnBuildBesideItself", "/home/ann/shop/host", "/srv/log", "/s", "/home/ann",
     "/home/ann/shop/", "SignLog", false},
    {"UsrLocalIsSystem", "/usr/local/bin/varnotte", nullptr, nullptr, "/home/ann",
     "/home/ann/.local/state/varnotte/", "SignLog", true},
    {"UsrBinWithStateHome", "/usr/bin/python3", nullptr, "/st", "/home/ann", "/st/varnotte/",
     "SignLog", true},
    {"LogDirWins", "/usr/bin/varnotte", "/var/log/shop/", "/st", "/home/ann", "/var/log/", "shop",
     false},
    {"RelativeLogDirIsNoFolder", "/usr/bin/varnotte", "logs", "/st", "/home/ann", "", "", false},
    {"RelativeStateHomeIsIgnored", "/opt/shop/host", nullptr, "state", "/root",
     "/root/.local/state/varnotte/", "SignLog", true},
    {"NoHomeNoLog", "/sbin/host", nullptr, nullptr, nullptr, "", "", false},
    {"Lib64", "/lib64/x/host", nullptr, nullptr, "/h", "/h/.local/state/varnotte/", "SignLog",
     true},
    {"LibraryLikeNameIsNotSystem", "/library/host", nullptr, nullptr, "/h", "/library/", "SignLog",
     false},
    {"UsrlikeNameIsNotSystem", "/usrx/host", nullptr, nullptr, "/h", "/usrx/", "SignLog", false},
};
#endif

INSTANTIATE_TEST_SUITE_P(Places, SignLogPlaceTest, ::testing::ValuesIn(kPlaceCases),
                         testing::RowName());

} // namespace
} // namespace varnotte
