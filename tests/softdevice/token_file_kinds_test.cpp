// Token files that are not what they should be: a FIFO, socket, folder, device or link at a
// token file's name is refused as damage by every call that relies on it, opened without
// blocking (a call that hangs fails the test instead of hanging it); a held token lock ends in
// 2107 within its bound; a planted link at a temporary file's name is never written through;
// and a token file that group or others may write is refused by every call that relies on it.
#include "devicecore/result_codes.h"
#include "softdevice/pin_guard.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"
#include "token_calls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

constexpr auto kCallBound = std::chrono::seconds(30);

// Runs the call on a thread of its own; a call still running after the bound fails the test
// and ends the program rather than hanging it.
int32_t RunBounded(const CTokenCall& call, const std::string& folder) {
    auto result = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> done = result->get_future();
    std::thread([result, run = call.run, folder] { result->set_value(run(folder)); }).detach();
    if (done.wait_for(kCallBound) != std::future_status::ready) {
        ADD_FAILURE() << call.name << " still runs after " << kCallBound.count() << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return done.get();
}

const char kLockName[] = "FOLDER.lock";

// The path of a name in the table: a token file, or the lock beside the folder.
std::string PlaceOf(const CTempToken& token, const char* name) {
    return std::string(name) == kLockName ? CTokenLock::LockPath(token.Folder()) : token.File(name);
}

enum class CKind { kFifo, kSocket, kFolder, kLinkToDevice, kDevice };

const char* KindName(CKind kind) {
    switch (kind) {
    case CKind::kFifo:
        return "Fifo";
    case CKind::kSocket:
        return "Socket";
    case CKind::kFolder:
        return "Folder";
    case CKind::kLinkToDevice:
        return "LinkToDevZero";
    case CKind::kDevice:
        return "DeviceNode";
    }
    return "";
}

// Puts a thing of the kind at path; a reason when it cannot be made here.
std::string MakeThing(CKind kind, const std::string& path) {
    std::remove(path.c_str());
    if (kind == CKind::kFolder) {
        return MakePrivateFolder(path) ? "" : "cannot make a folder";
    }
#ifdef _WIN32
    return "no such file kind on Windows";
#else
    switch (kind) {
    case CKind::kFifo:
        return mkfifo(path.c_str(), 0600) == 0 ? "" : "mkfifo failed";
    case CKind::kSocket: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof addr.sun_path) {
            return "socket path too long";
        }
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd); // the name stays
        return ok ? "" : "bind failed";
    }
    case CKind::kLinkToDevice:
        return symlink("/dev/zero", path.c_str()) == 0 ? "" : "symlink failed";
    case CKind::kDevice:
        if (geteuid() != 0) {
            return "a device node needs root (mknod)";
        }
        return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 ? "" : "mknod failed";
    default:
        return "";
    }
#endif
}

// What a call gives with no regular file at the name: the damage code where it relies on the
// file; provisioning without --force refuses the existing token first, with --force it moves
// the folder aside whole (and takes the lock).
int32_t ExpectedResult(const std::string& name, const std::string& call) {
    if (call == "Init") {
        return kTokenExists;
    }
    if (name == kLockName) {
        return call == "OpenDevice" || call == "Verify" || call == "CertInfo" ? kOk : kTokenDamaged;
    }
    return call == "InitForce" ? kOk : kTokenDamaged;
}

using CKindParam = std::tuple<const char*, CKind, CTokenCall>;

class NonRegularFileTest : public ::testing::TestWithParam<CKindParam> {};

TEST_P(NonRegularFileTest, IsRefusedAsDamageWithoutBlocking) {
    const char* name = std::get<0>(GetParam());
    const CKind kind = std::get<1>(GetParam());
    const CTokenCall& call = std::get<2>(GetParam());
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    std::string skip = MakeThing(kind, PlaceOf(token, name));
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    EXPECT_EQ(RunBounded(call, token.Folder()), ExpectedResult(name, call.name));
}

const char* const kPlaces[] = {"token.info", "cert.bin", "key.bin", "pin.state", kLockName};

std::string PlaceTestName(const char* name) {
    std::string s;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p != '.') {
            s += *p;
        }
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Rows, NonRegularFileTest,
                         ::testing::Combine(::testing::ValuesIn(kPlaces),
                                            ::testing::Values(CKind::kFifo, CKind::kSocket,
                                                              CKind::kFolder, CKind::kLinkToDevice,
                                                              CKind::kDevice),
                                            ::testing::ValuesIn(EveryTokenCall())),
                         [](const auto& row) {
                             return PlaceTestName(std::get<0>(row.param)) + "_" +
                                    KindName(std::get<1>(row.param)) + "_" +
                                    std::get<2>(row.param).name;
                         });

struct CTempNameRow {
    const char* name;
    const char* tempName;
    CKind kind;
    bool wrongPin; // the call: a login with a wrong PIN (writes pin.state), else a PIN change
    int32_t expected;
};

class TempNameTest : public ::testing::TestWithParam<CTempNameRow> {};

int32_t WrongPinLogin(const std::string& folder);

// A stale thing at a temporary file's name is removed before the exclusive creation; one that
// cannot be removed (a folder) fails the write, and a wrong PIN that cannot be counted is not
// free. Nothing blocks.
TEST_P(TempNameTest, IsReplacedOrFailsTheWriteWithoutBlocking) {
    const CTempNameRow& row = GetParam();
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    std::string skip = MakeThing(row.kind, token.File(row.tempName));
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const CTokenCall wrongPin{"WrongPinLogin", WrongPinLogin, true};
    EXPECT_EQ(RunBounded(row.wrongPin ? wrongPin : EveryTokenCall()[8], token.Folder()),
              row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TempNameTest,
    ::testing::ValuesIn(std::vector<CTempNameRow>{
        {"KeyTmpFifo", "key.bin.tmp", CKind::kFifo, false, kOk},
        {"KeyTmpSocket", "key.bin.tmp", CKind::kSocket, false, kOk},
        {"KeyTmpLinkToDevZero", "key.bin.tmp", CKind::kLinkToDevice, false, kOk},
        {"KeyTmpFolder", "key.bin.tmp", CKind::kFolder, false, kTokenWriteFailed},
        {"StateTmpFifo", "pin.state.tmp", CKind::kFifo, true, WrongPinCode(4)},
        {"StateTmpDevice", "pin.state.tmp", CKind::kDevice, true, WrongPinCode(4)},
        {"StateTmpFolder", "pin.state.tmp", CKind::kFolder, true, kTokenWriteFailed},
    }),
    [](const auto& row) { return std::string(row.param.name); });

// Holds the token lock from outside the calling thread (POSIX: another process) until Release.
class CLockHolder {
  public:
    explicit CLockHolder(const std::string& folder) {
        const std::string path = CTokenLock::LockPath(folder);
#ifdef _WIN32
        h_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED ov{};
        held_ = h_ != INVALID_HANDLE_VALUE && LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov);
#else
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
            char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            sleep(120); // killed by Release
            _exit(0);
        }
        close(ready[1]);
        char ok = 'n';
        held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
#endif
    }
    ~CLockHolder() { Release(); }
    bool held() const { return held_; }
    void Release() {
#ifdef _WIN32
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
            h_ = INVALID_HANDLE_VALUE;
        }
#else
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            child_ = -1;
        }
#endif
    }

  private:
    bool held_ = false;
#ifdef _WIN32
    HANDLE h_ = INVALID_HANDLE_VALUE;
#else
    pid_t child_ = -1;
#endif
};

TEST(TokenLockTest, AHeldLockEndsIn2107WithinTheBound) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CLockHolder holder(token.Folder());
    ASSERT_TRUE(holder.held());
    // The calls that take the lock, all at once: each waits out the bound on its own.
    struct CWaited {
        int32_t result;
        long long ms;
    };
    std::vector<std::pair<std::string, std::future<CWaited>>> waiting;
    for (const CTokenCall& call : EveryTokenCall()) {
        const std::string name = call.name;
        if (!call.checksPin && name != "InitForce") {
            continue; // takes no lock
        }
        waiting.emplace_back(name, std::async(std::launch::async, [&call, &token] {
                                 auto start = std::chrono::steady_clock::now();
                                 int32_t r = RunBounded(call, token.Folder());
                                 auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count();
                                 return CWaited{r, static_cast<long long>(ms)};
                             }));
    }
    for (auto& [name, future] : waiting) {
        CWaited w = future.get();
        EXPECT_EQ(w.result, kTokenLockFailed) << name;
        EXPECT_GE(w.ms, kTokenLockWaitMs - 100) << name;
        EXPECT_LT(w.ms, kTokenLockWaitMs + 5000) << name;
    }
}

TEST(TokenLockTest, ALockReleasedWithinTheBoundIsTaken) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CLockHolder holder(token.Folder());
    ASSERT_TRUE(holder.held());
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        holder.Release();
    });
    EXPECT_EQ(RunBounded(EveryTokenCall()[1], token.Folder()), kOk); // login
    releaser.join();
}

bool MakeHardLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
#else
    return ::link(target.c_str(), link.c_str()) == 0;
#endif
}

int32_t WrongPinLogin(const std::string& folder) {
    CTokenImage image;
    int32_t r = OpenToken(folder, "MIRVO CSP V1.0", &image);
    CSecureBuffer key;
    return r == kOk ? LoginToken(folder, image, "999999", &key) : r;
}

struct CPlantRow {
    const char* name;
    const char* tempName;
    bool symbolic;
    int32_t (*run)(const std::string& folder);
    int32_t expected;
};

class PlantedTempLinkTest : public ::testing::TestWithParam<CPlantRow> {};

// The writer makes its temporary file anew: the file a planted link points to stays as it was,
// and the token file is written whole.
TEST_P(PlantedTempLinkTest, OutsideFileIsUnchanged) {
    const CPlantRow& row = GetParam();
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CTempToken outside(false);
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", token.Folder());
    const std::string victim = JoinPath(outside.Folder(), "victim");
    const std::vector<uint8_t> content = {'k', 'e', 'e', 'p'};
    WriteFileBytes(victim, content);
    const std::string place = token.File(row.tempName);
#ifndef _WIN32
    if (row.symbolic) {
        ASSERT_EQ(symlink(victim.c_str(), place.c_str()), 0);
    } else
#endif
        if (!MakeHardLink(victim, place)) {
        GTEST_SKIP() << "no hard links here";
    }
    EXPECT_EQ(row.run(token.Folder()), row.expected);
    EXPECT_EQ(ReadFileBytes(victim), content);
}

std::vector<CPlantRow> PlantRows() {
    std::vector<CPlantRow> rows = {
        {"KeyTmpHardLinkPinChange", "key.bin.tmp", false, EveryTokenCall()[8].run, kOk},
        {"StateTmpHardLinkWrongPin", "pin.state.tmp", false, WrongPinLogin, WrongPinCode(4)},
        {"KeyTmpHardLinkInitForce", "key.bin.tmp", false, EveryTokenCall()[7].run, kOk},
    };
#ifndef _WIN32
    rows.push_back({"KeyTmpSymlinkPinChange", "key.bin.tmp", true, EveryTokenCall()[8].run, kOk});
    rows.push_back(
        {"StateTmpSymlinkWrongPin", "pin.state.tmp", true, WrongPinLogin, WrongPinCode(4)});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedTempLinkTest, ::testing::ValuesIn(PlantRows()),
                         [](const auto& row) { return std::string(row.param.name); });

#ifndef _WIN32

using CModeParam = std::tuple<const char*, CTokenCall>;

class WritableByOthersTest : public ::testing::TestWithParam<CModeParam> {};

// Whoever may write a token file can put in a consistent key, certificate or counter of their
// own: every call that relies on the file refuses, those that never check a PIN too.
TEST_P(WritableByOthersTest, EveryCallThatReliesOnTheFileRefuses) {
    const char* name = std::get<0>(GetParam());
    const CTokenCall& call = std::get<1>(GetParam());
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    ASSERT_EQ(chmod(token.File(name).c_str(), 0666), 0);
    const std::string callName = call.name;
    int32_t expected = callName == "Init"        ? kTokenExists
                       : callName == "InitForce" ? kOk
                                                 : kTokenPermissions;
    EXPECT_EQ(RunBounded(call, token.Folder()), expected);
}

const char* const kTokenFiles[] = {"token.info", "cert.bin", "key.bin", "pin.state"};

INSTANTIATE_TEST_SUITE_P(Rows, WritableByOthersTest,
                         ::testing::Combine(::testing::ValuesIn(kTokenFiles),
                                            ::testing::ValuesIn(EveryTokenCall())),
                         [](const auto& row) {
                             return PlaceTestName(std::get<0>(row.param)) + "_" +
                                    std::get<1>(row.param).name;
                         });

#endif

} // namespace
} // namespace varnotte::softdevice::testing
