// SignEX on a typical 004 invoice with the recording device fake (XML, sign text, device
// calls, log record), and the log record alone beside a plain locked append of the same bytes
// to a file in the same folder.
#include "device/sign_device.h"
#include "fake_device.h"
#include "invoice/invoice_inspect.h"
#include "invoice_004.h"
#include "log/sign_log.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "varnotte.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

using varnotte::testing::CScratchFolder;

// A fixed day in year, month, day order, handed to WriteSignLogAt so that those benchmarks name
// the same day whatever the clock says. WriteSignLog and SignEX take no date, which is why their
// benchmarks ask LocalDateYmd() when they clean up.
const char kDate[] = "20260131";

// The members are initialised in the order they are declared, and each builds on the one before:
// facts reads xml, and signature reads facts.signText. Moving a member up would read one that is
// not yet constructed.
struct Sample {
    std::string xml = varnotte::testing::Invoice004();
    varnotte::InvoiceFacts facts = varnotte::InspectInvoice(xml.c_str());
    std::string signature =
        varnotte::fake::Base64(varnotte::fake::DefaultSignature(facts.signText));
};

// Built on the first call and shared from then on. The benchmarks take the reference before their
// timing loop, so making the invoice, the facts and the signature is not part of a measured time.
const Sample& TheSample() {
    static const Sample sample;
    return sample;
}

// Times the whole call, then deletes the log it left beside the executable, so that a later run
// does not append to a file that has already grown.
void BM_SignEX_Typical004(benchmark::State& state) {
    const Sample& s = TheSample();
    varnotte::fake::Reset();
    char signature[VARNOTTE_SIGNATURE_CAPACITY];
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY];
    long calls = 0;
    for (auto _ : state) {
        // SkipWithError marks the run as failed but does not leave the loop; the break does that.
        if (SignEX("1234", s.xml.c_str(), signature, errorMsg) != 0) {
            state.SkipWithError("SignEX failed");
            break;
        }
        // The reset falls inside the timed loop, but its cost is spread over 1024 calls. Pausing
        // the timer for it would add more noise than it removes.
        if (++calls % 1024 == 0) {
            varnotte::fake::Reset(); // the fake's trace would grow without end
        }
    }
    const char sep = varnotte::platform::PathSeparator();
    // The name is put together from the same parts as the record's: SignLog, today's date, then
    // 004 and the two other key fields. If the log's naming changes, this must follow, or the file
    // stays behind.
    const std::string file =
        varnotte::platform::FolderOfPath(varnotte::platform::ExecutablePath()) + "SignLog" + sep +
        varnotte::platform::LocalDateYmd() + sep + "004_" + s.facts.keyField2 + "_" +
        s.facts.keyField3 + "_sign.log";
    std::remove(file.c_str());
    // Throughput is counted in bytes of invoice XML taken in, not in bytes logged: 1000 iterations
    // over a 3000-byte invoice count as 3,000,000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.xml.size()));
}
BENCHMARK(BM_SignEX_Typical004);

// The invoice side of SignEX alone: type reader, dispatch, handler, sign text.
void BM_InspectInvoice_Typical004(benchmark::State& state) {
    // Nothing is written or signed here, so there is no state to reset and no file to remove;
    // DoNotOptimize keeps the compiler from dropping the unused result.
    const Sample& s = TheSample();
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnotte::InspectInvoice(s.xml.c_str()));
    }
}
BENCHMARK(BM_InspectInvoice_Typical004);

// The device side of SignEX alone: CSignDevice::SignData on the recording fake.
void BM_SignData_Fake(benchmark::State& state) {
    const Sample& s = TheSample();
    varnotte::fake::Reset();
    // One device object serves the whole loop, so its construction and destruction are not in the
    // time.
    varnotte::CSignDevice device;
    char signature[VARNOTTE_SIGNATURE_CAPACITY];
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY];
    long calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            device.SignData("1234", s.facts.signText.c_str(), signature, errorMsg));
        if (++calls % 1024 == 0) {
            varnotte::fake::Reset();
        }
    }
}
BENCHMARK(BM_SignData_Fake);

// The folder, the date and the keys are all given, so this leaves out what
// BM_LogRecordBesideExecutable adds: finding the executable's folder and today's date.
void BM_LogRecord(benchmark::State& state) {
    const Sample& s = TheSample();
    CScratchFolder scratch;
    for (auto _ : state) {
        varnotte::WriteSignLogAt(scratch.Path(), kDate, 1, 0, s.facts.keyField1, s.facts.keyField2,
                                 s.facts.keyField3, s.xml, s.facts.signText, s.signature);
    }
}
BENCHMARK(BM_LogRecord);

// The same record as SignEX writes it: the executable's folder and today's date asked for.
void BM_LogRecordBesideExecutable(benchmark::State& state) {
    const Sample& s = TheSample();
    // The process id takes the place of the third key, for example BENCH4321. The record then goes
    // to a file apart from the one BM_SignEX_Typical004 writes and deletes, and two benchmark
    // processes running at once do not share it.
    const std::string key3 = "BENCH" + std::to_string(getpid());
    for (auto _ : state) {
        varnotte::WriteSignLog(1, 0, s.facts.keyField1, s.facts.keyField2, key3, s.xml,
                               s.facts.signText, s.signature);
    }
    const char sep = varnotte::platform::PathSeparator();
    std::remove((varnotte::platform::FolderOfPath(varnotte::platform::ExecutablePath()) +
                 "SignLog" + sep + varnotte::platform::LocalDateYmd() + sep + s.facts.keyField1 +
                 "_" + s.facts.keyField2 + "_" + key3 + "_sign.log")
                    .c_str());
}
BENCHMARK(BM_LogRecordBesideExecutable);

// The peer: the record's bytes as they reach the disk, appended under an exclusive lock by
// open, flock, write and close (on Windows an open that shares nothing, write and close, as the
// log locks there), to a file in the same kind of folder.
std::string DiskBytes(const Sample& s) {
    // Puts a carriage return before each line feed, so "a\nb" (3 bytes) becomes "a\r\nb" (4
    // bytes). Bytes other than a line feed pass unchanged.
    auto crLf = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '\n' ? "\r\n" : std::string(1, c);
        }
        return out;
    };
    // A blank line separates the three parts. The signature is added as it is, without conversion
    // and with no line break after it.
    return crLf(s.xml) + "\r\n\r\n" + crLf(s.facts.signText) + "\r\n\r\n" + s.signature;
}

#ifdef _WIN32
// The share mode of 0 is the lock: while this handle is open, another open of the file fails
// instead of waiting. With FILE_APPEND_DATA as the sole write right, the bytes go to the end of
// the file without a seek.
bool PlainLockedAppend(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool isWritten =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return isWritten;
}
#else
// Waits for the lock, unlike FloorRecord, which gives up at once. There is no explicit unlock:
// closing the descriptor releases it, as no duplicate exists.
bool PlainLockedAppend(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // The && keeps the order: nothing is written unless the lock was obtained. A short write
    // counts as a failure, and the cast to ssize_t lets an error's -1 compare correctly.
    const bool written = flock(fd, LOCK_EX) == 0 && write(fd, bytes.data(), bytes.size()) ==
                                                        static_cast<ssize_t>(bytes.size());
    close(fd);
    return written;
}
#endif

// The floor of a guarded record: only the calls no record can do without, straight to the
// system. The log folder and the day folder opened without following a link and checked (a
// record must land in folders of ours), the file opened, locked and checked (a regular file of
// one link), the length before the append set where a kill leaves it and cleared after (POSIX:
// the file's extended attribute; Windows: the marker file, opened and checked, written at
// offset 0 and cut), the bytes written. No held records, no legacy marker, no name building.
#ifdef _WIN32
HANDLE OpenCheckedFolder(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFile to open a folder at all, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target. Others may read and
    // write meanwhile, but deletion is not shared.
    HANDLE folder = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (folder == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof tag)) {
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

// Shares nothing, so the open is also the lock. The file is opened for writing in general, not for
// appending, because the callers place their bytes with WriteAt.
HANDLE OpenCheckedFile(const std::string& path, DWORD disposition) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (file == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        GetFileType(file) != FILE_TYPE_DISK) {
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The offset travels in the OVERLAPPED structure, so the write does not depend on the handle's
// current position. On these synchronous handles the call returns when the write is done.
bool WriteAt(HANDLE file, unsigned long long offset, const char* bytes, std::size_t size) {
    OVERLAPPED at = {};
    // The 64-bit offset is split into two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(size), &written, &at) && written == size;
}

// Expects the folders from MakeFloorFolders: the folder opens use OPEN_EXISTING and create
// nothing, while the two files are created on first use.
bool FloorRecord(const std::string& logFolder, const std::string& bytes) {
    HANDLE log = OpenCheckedFolder(logFolder);
    HANDLE day = OpenCheckedFolder(logFolder + "\\floor");
    HANDLE file = OpenCheckedFile(logFolder + "\\floor\\floor.log", OPEN_ALWAYS);
    HANDLE pending = OpenCheckedFolder(logFolder + "\\.pending");
    HANDLE marker = OpenCheckedFile(logFolder + "\\.pending\\floor_floor.log", OPEN_ALWAYS);
    LARGE_INTEGER size = {};
    // The length is read while the file is open to nobody else, so it is still the end of the file
    // when the record is written there.
    bool isWritten = log != INVALID_HANDLE_VALUE && day != INVALID_HANDLE_VALUE &&
                     file != INVALID_HANDLE_VALUE && pending != INVALID_HANDLE_VALUE &&
                     marker != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size);
    const char mark[] = "1234567 2968\n";
    FILE_END_OF_FILE_INFO end = {};
    // The order matters: the marker is filled before the record is written and cut to length 0
    // after it. If the record's write fails, the chain stops and the marker keeps its text. sizeof
    // mark - 1 leaves out the terminating zero, so 13 bytes are written.
    isWritten =
        isWritten && WriteAt(marker, 0, mark, sizeof mark - 1) &&
        WriteAt(file, static_cast<unsigned long long>(size.QuadPart), bytes.data(), bytes.size()) &&
        SetFileInformationByHandle(marker, FileEndOfFileInfo, &end, sizeof end);
    // Runs on success and failure alike, files before the folders that hold them. A file handle
    // left open here would make the next call's open fail, since the files are not shared.
    for (HANDLE h : {marker, pending, file, day, log}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    return isWritten;
}

// CreateDirectory makes one level at a time, so the outer folder comes first. The results are not
// looked at: a folder that already exists is fine, and a missing one shows as a failed
// FloorRecord.
void MakeFloorFolders(const std::string& logFolder) {
    CreateDirectoryA(logFolder.c_str(), nullptr);
    CreateDirectoryA((logFolder + "\\floor").c_str(), nullptr);
    CreateDirectoryA((logFolder + "\\.pending").c_str(), nullptr);
}
#else
// Opens name relative to parent, which is a folder's descriptor or AT_FDCWD for the working
// directory. O_NOFOLLOW makes the open fail if the last part of the name is a link. Returns -1 on
// failure; otherwise the caller must close the descriptor.
int OpenCheckedFolder(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    // A folder owned by a user other than the effective one is treated like a failed open, and its
    // descriptor is closed first.
    if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Each folder is opened through the descriptor of the one above it, so the path is not looked up
// again from the top. A failed step yields -1, the later opens are skipped, and the function
// returns false.
bool FloorRecord(const std::string& logFolder, const std::string& bytes) {
    const int log = OpenCheckedFolder(AT_FDCWD, logFolder.c_str());
    const int day = log >= 0 ? OpenCheckedFolder(log, "floor") : -1;
    // O_NONBLOCK keeps the open from waiting when the name belongs to something other than a
    // regular file; S_ISREG then refuses it below.
    const int fd =
        day >= 0 ? openat(day, "floor.log",
                          O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                 : -1;
    struct stat info;
    const char mark[] = "1234567 2968\n";
    // The order is lock, check, mark, write, unmark. LOCK_NB fails at once if another holds the
    // lock. XATTR_CREATE fails if the attribute exists, so a mark left by a broken-off append
    // makes later calls return false. The file system must support user attributes, or no record
    // is written.
    const bool isWritten =
        fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        fsetxattr(fd, "user.varnotte.append", mark, sizeof mark - 1, XATTR_CREATE) == 0 &&
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        fremovexattr(fd, "user.varnotte.append") == 0;
    // Closing the file's descriptor also releases its lock, which the next call needs because it
    // does not wait for one.
    for (int f : {fd, day, log}) {
        if (f >= 0) {
            close(f);
        }
    }
    return isWritten;
}

// Two folders are enough here, as the mark is an attribute of the file itself and needs no
// .pending folder. The outer one comes first because mkdir does not create parents.
void MakeFloorFolders(const std::string& logFolder) {
    mkdir(logFolder.c_str(), 0700);
    mkdir((logFolder + "/floor").c_str(), 0700);
}
#endif

void BM_PlainLockedAppend(benchmark::State& state) {
    CScratchFolder scratch;
    // Path() is joined to the name without a separator, so it has to end with one.
    const std::string path = scratch.Path() + "plain.log";
    // Converted once before the loop, so the time is that of the append and not of building the
    // bytes.
    const std::string bytes = DiskBytes(TheSample());
    for (auto _ : state) {
        if (!PlainLockedAppend(path, bytes)) {
            state.SkipWithError("append failed");
            break;
        }
    }
}
BENCHMARK(BM_PlainLockedAppend);

// The three alternately, 16 of each per turn, so that all see the same machine load; the
// counters give each one's time and the ratios to the plain append.
void BM_LogRecordAgainstPlainAppend(benchmark::State& state) {
    const Sample& s = TheSample();
    CScratchFolder scratch;
    const std::string path = scratch.Path() + "plain.log";
    const std::string bytes = DiskBytes(s);
    const std::string floorFolder = scratch.Path() + "FloorLog";
    // Must come before the first FloorRecord, which does not create folders.
    MakeFloorFolders(floorFolder);
    using Clock = std::chrono::steady_clock;
    // The braces start the sums at zero; a duration declared without them would hold an
    // indeterminate value.
    Clock::duration logTime{}, plainTime{}, floorTime{};
    // Sixteen records per clock interval keep the cost of reading the clock small beside the work,
    // while the turns stay short enough for a change in load to touch all three.
    const int batch = 16;
    for (auto _ : state) {
        const Clock::time_point floorStart = Clock::now();
        for (int i = 0; i < batch; ++i) {
            if (!FloorRecord(floorFolder, bytes)) {
                // Returns rather than breaks, so that no counters are computed from a turn that
                // was cut short.
                state.SkipWithError("floor record failed");
                return;
            }
        }
        floorTime += Clock::now() - floorStart;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            varnotte::WriteSignLogAt(scratch.Path(), kDate, 1, 0, s.facts.keyField1,
                                     s.facts.keyField2, s.facts.keyField3, s.xml, s.facts.signText,
                                     s.signature);
        }
        // This one reading both ends the log's interval and starts the plain append's, so no time
        // falls between the two.
        const Clock::time_point middle = Clock::now();
        for (int i = 0; i < batch; ++i) {
            PlainLockedAppend(path, bytes);
        }
        logTime += middle - start;
        plainTime += Clock::now() - middle;
    }
    // Records of each kind, not of all three together: 100 iterations give 1600, and a logTime of
    // 32,000 us then gives a log_us of 20. The benchmark's own time per iteration covers all 48
    // records of a turn.
    const double records = static_cast<double>(state.iterations()) * batch;
    state.counters["log_us"] = std::chrono::duration<double, std::micro>(logTime).count() / records;
    state.counters["plain_us"] =
        std::chrono::duration<double, std::micro>(plainTime).count() / records;
    state.counters["floor_us"] =
        std::chrono::duration<double, std::micro>(floorTime).count() / records;
    // Both sums cover the same number of records, so the count cancels out: 30 us against 20 us
    // per record gives 1.5, and above 1 means slower than the plain append.
    state.counters["ratio"] = std::chrono::duration<double>(logTime).count() /
                              std::chrono::duration<double>(plainTime).count();
    state.counters["floor_ratio"] = std::chrono::duration<double>(floorTime).count() /
                                    std::chrono::duration<double>(plainTime).count();
}
BENCHMARK(BM_LogRecordAgainstPlainAppend);

// The floor's calls one by one, each alone in a loop, in a folder of the floor's kind: where a
// record's time goes on each target.
constexpr std::size_t kWrittenBeforeCut = std::size_t(64) << 20;

// run is a plain function pointer, so the lambdas in the tables must not capture anything. It gets
// a folder already prepared by MakeFloorFolders and the record's bytes, and does its own setup
// outside its timing loop.
struct FloorCall {
    const char* name;
    void (*run)(benchmark::State&, const std::string& logFolder, const std::string& bytes);
};

#ifdef _WIN32
const FloorCall kFloorCalls[] = {
    {"FolderOpenCheckClose",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         for (auto _ : state) {
             CloseHandle(OpenCheckedFolder(log + "\\floor"));
         }
     }},
    {"NameThatIsNotThere",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         for (auto _ : state) {
             // Measures a lookup that fails: nothing here creates .held in this fresh folder.
             benchmark::DoNotOptimize(GetFileAttributesA((log + "\\.held").c_str()));
         }
     }},
    {"FileOpenCheckClose",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         for (auto _ : state) {
             CloseHandle(OpenCheckedFile(log + "\\floor\\floor.log", OPEN_ALWAYS));
         }
     }},
    {"GetFileInformationByHandle",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         // Opened once before the loop, so that the query is timed without the open and close.
         HANDLE file = OpenCheckedFile(log + "\\floor\\floor.log", OPEN_ALWAYS);
         BY_HANDLE_FILE_INFORMATION info;
         for (auto _ : state) {
             benchmark::DoNotOptimize(GetFileInformationByHandle(file, &info));
         }
         CloseHandle(file);
     }},
    {"MarkerWriteAndCut",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         HANDLE marker = OpenCheckedFile(log + "\\.pending\\floor_floor.log", OPEN_ALWAYS);
         const char mark[] = "1234567 2968\n";
         FILE_END_OF_FILE_INFO end = {};
         for (auto _ : state) {
             WriteAt(marker, 0, mark, sizeof mark - 1);
             SetFileInformationByHandle(marker, FileEndOfFileInfo, &end, sizeof end);
         }
         CloseHandle(marker);
     }},
    {"RecordWrite",
     [](benchmark::State& state, const std::string& log, const std::string& bytes) {
         HANDLE file = OpenCheckedFile(log + "\\floor\\write.log", OPEN_ALWAYS);
         // Tracks the end of the file by hand, since WriteAt needs an offset and does not move one
         // along.
         unsigned long long end = 0;
         FILE_END_OF_FILE_INFO empty = {};
         for (auto _ : state) {
             WriteAt(file, end, bytes.data(), bytes.size());
             end += bytes.size();
             if (end >= kWrittenBeforeCut) { // the disk is shared: start again now and then
                 // The cut is kept out of the time. The file's length and the offset must return
                 // to 0 together, or the next write would land at 64 MiB and leave a gap before
                 // it.
                 state.PauseTiming();
                 SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty);
                 end = 0;
                 state.ResumeTiming();
             }
         }
         CloseHandle(file);
     }},
};
#else
const FloorCall kFloorCalls[] = {
    {"FolderOpenCheckClose",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         // The parent is opened once outside the loop, so an iteration costs one openat, the owner
         // check and a close, as a folder does in FloorRecord.
         const int folder = OpenCheckedFolder(AT_FDCWD, log.c_str());
         for (auto _ : state) {
             close(OpenCheckedFolder(folder, "floor"));
         }
         close(folder);
     }},
    {"NameThatIsNotThere",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         const int folder = OpenCheckedFolder(AT_FDCWD, log.c_str());
         struct stat info;
         for (auto _ : state) {
             benchmark::DoNotOptimize(fstatat(folder, ".held", &info, AT_SYMLINK_NOFOLLOW));
         }
         close(folder);
     }},
    {"FileOpenLockCheckClose",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         const int folder = OpenCheckedFolder(AT_FDCWD, (log + "/floor").c_str());
         struct stat info;
         for (auto _ : state) {
             const int fd =
                 openat(folder, "floor.log",
                        O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
             // The close at the end of the iteration drops this lock, so the next iteration's
             // attempt does not meet it.
             flock(fd, LOCK_EX | LOCK_NB);
             fstat(fd, &info);
             close(fd);
         }
         close(folder);
     }},
    {"MarkSetAndRemove",
     [](benchmark::State& state, const std::string& log, const std::string&) {
         // Created if absent, because this call has a folder of its own in which FloorRecord has
         // not run.
         const int fd =
             open((log + "/floor/floor.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         const char mark[] = "1234567 2968\n";
         for (auto _ : state) {
             // Set and removal are timed as a pair: without the removal, XATTR_CREATE would fail
             // from the second iteration on and the time would be that of an error.
             fsetxattr(fd, "user.varnotte.append", mark, sizeof mark - 1, XATTR_CREATE);
             fremovexattr(fd, "user.varnotte.append");
         }
         close(fd);
     }},
    {"RecordWrite",
     [](benchmark::State& state, const std::string& log, const std::string& bytes) {
         const int fd = open((log + "/floor/write.log").c_str(),
                             O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
         // Here the count serves to decide when to cut, not where to write: O_APPEND finds the end
         // itself, so after ftruncate the next write starts at 0. With 4096-byte records the cut
         // comes after 16,384 writes.
         std::size_t end = 0;
         for (auto _ : state) {
             benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
             end += bytes.size();
             if (end >= kWrittenBeforeCut) { // the disk is shared: start again now and then
                 state.PauseTiming();
                 benchmark::DoNotOptimize(ftruncate(fd, 0));
                 end = 0;
                 state.ResumeTiming();
             }
         }
         close(fd);
     }},
};
#endif

// The constant exists for its initialiser, which registers one benchmark per table entry before
// main starts. A new entry in the target's table is therefore picked up without a BENCHMARK line,
// under the name BM_FloorCall/ and its own.
const bool kFloorCallsRegistered = [] {
    for (const FloorCall& call : kFloorCalls) {
        // call is captured by value because the loop's reference is gone when the benchmark runs.
        // The copy stays valid, as it holds just a pointer to a literal and one to a function.
        benchmark::RegisterBenchmark((std::string("BM_FloorCall/") + call.name).c_str(),
                                     [call](benchmark::State& state) {
                                         CScratchFolder scratch;
                                         const std::string log = scratch.Path() + "FloorLog";
                                         MakeFloorFolders(log);
                                         // The sample is first needed here, when the benchmark
                                         // runs, and not during registration. The temporary string
                                         // lives until run returns.
                                         call.run(state, log, DiskBytes(TheSample()));
                                     });
    }
    return true;
}();

} // namespace

// Supplies main, which reads the library's flags and runs what was registered above;
// --benchmark_filter=BM_FloorCall, for instance, picks the single calls.
BENCHMARK_MAIN();
