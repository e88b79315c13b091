// The bridge's pieces without a module: which mechanism signs with a key, the token lock (its
// fixed folder, its checks, shared by a process's threads, exclusive between processes within
// a bound), and a configuration line holding a NUL byte. Runs natively and under Wine.
#include "p11device/p11_codes.h"
#include "p11device/p11_config.h"
#include "p11device/sign_mechanism.h"
#include "p11device/token_lock.h"
#include "temp_token.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnotte::p11device {
namespace {

using namespace varnotte::softdevice;
using softdevice::testing::MakeTempFolder;
using softdevice::testing::RemoveFolder;
using softdevice::testing::SetEnv;
using std::chrono::milliseconds;
using namespace std::string_literals;

CMechanismOffer Offer(CK_MECHANISM_TYPE type, CK_ULONG minSize, CK_ULONG maxSize,
                      CK_FLAGS flags = CKF_SIGN) {
    CMechanismOffer o;
    o.type = type;
    o.info.ulMinKeySize = minSize;
    o.info.ulMaxKeySize = maxSize;
    o.info.flags = flags;
    return o;
}

struct CMechanismRow {
    const char* name;
    std::vector<CMechanismOffer> offers;
    EKeyKind kind;
    size_t keyBits;
    CK_MECHANISM_TYPE expected;
};

class MechanismTest : public ::testing::TestWithParam<CMechanismRow> {};

TEST_P(MechanismTest, KeySignsWithTheFirstMechanismTheTokenOffersForIt) {
    const CMechanismRow& row = GetParam();
    EXPECT_EQ(ChooseSignMechanism(row.offers, row.kind, row.keyBits), row.expected)
        << MechanismName(ChooseSignMechanism(row.offers, row.kind, row.keyBits));
}

const EKeyKind kEc = EKeyKind::kP256;
const EKeyKind kRsa = EKeyKind::kRsa;

INSTANTIATE_TEST_SUITE_P(
    Offers, MechanismTest,
    ::testing::Values(
        // SoftHSM2: both EC mechanisms, sizes in bits.
        CMechanismRow{"EcdsaBeforeEcdsaSha256",
                      {Offer(CKM_ECDSA_SHA256, 112, 521), Offer(CKM_ECDSA, 112, 521)},
                      kEc,
                      256,
                      CKM_ECDSA},
        CMechanismRow{"EcdsaSha256WhenNoEcdsa",
                      {Offer(CKM_ECDSA_SHA256, 256, 256)},
                      kEc,
                      256,
                      CKM_ECDSA_SHA256},
        CMechanismRow{"EcdsaThatDoesNotSignIsPassedOver",
                      {Offer(CKM_ECDSA, 256, 256, CKF_VERIFY), Offer(CKM_ECDSA_SHA256, 256, 256)},
                      kEc,
                      256,
                      CKM_ECDSA_SHA256},
        CMechanismRow{"EcSizesInBytes", {Offer(CKM_ECDSA, 32, 66)}, kEc, 256, CKM_ECDSA},
        CMechanismRow{"EcCurveTooLarge", {Offer(CKM_ECDSA, 384, 521)}, kEc, 256, kNoMechanism},
        CMechanismRow{
            "RsaOnlyForAnEcKey", {Offer(CKM_SHA256_RSA_PKCS, 1024, 4096)}, kEc, 256, kNoMechanism},
        CMechanismRow{"Sha256RsaBeforeRsaPkcs",
                      {Offer(CKM_RSA_PKCS, 512, 4096), Offer(CKM_SHA256_RSA_PKCS, 512, 4096)},
                      kRsa,
                      2048,
                      CKM_SHA256_RSA_PKCS},
        CMechanismRow{
            "RsaPkcsWhenNoSha256Rsa", {Offer(CKM_RSA_PKCS, 1024, 4096)}, kRsa, 3072, CKM_RSA_PKCS},
        CMechanismRow{"RsaKeyAboveTheRange",
                      {Offer(CKM_SHA256_RSA_PKCS, 1024, 2048), Offer(CKM_RSA_PKCS, 1024, 4096)},
                      kRsa,
                      3072,
                      CKM_RSA_PKCS},
        CMechanismRow{
            "RangeNotGivenMeansAny", {Offer(CKM_RSA_PKCS, 0, 0)}, kRsa, 4096, CKM_RSA_PKCS},
        CMechanismRow{"NoOffers", {}, kRsa, 2048, kNoMechanism}),
    [](const auto& row) { return std::string(row.param.name); });

CK_TOKEN_INFO Token(const char* label, const char* serial) {
    CK_TOKEN_INFO info;
    std::memset(&info, ' ', sizeof info);
    std::memcpy(info.manufacturerID, "Varnotte tests", 14);
    std::memcpy(info.model, "lock", 4);
    std::memcpy(info.serialNumber, serial, std::strlen(serial));
    std::memcpy(info.label, label, std::strlen(label));
    return info;
}

// Sets variables for the test, and puts them back after it.
class CEnvironment {
  public:
    ~CEnvironment() {
        for (const auto& saved : saved_) {
            if (saved.second.first) {
                SetEnv(saved.first.c_str(), saved.second.second);
            } else {
                softdevice::testing::UnsetEnv(saved.first.c_str());
            }
        }
    }
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, std::make_pair(old != nullptr, old != nullptr ? old : ""));
        SetEnv(name, value);
    }

  private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST(TokenLockTest, FolderIsTheUsersOwnWhateverTheEnvironmentSays) {
    CEnvironment environment;
    std::string before;
    std::string detail;
    ASSERT_EQ(TokenLockFolder(&before, &detail), 0) << detail;
    const std::string elsewhere = MakeTempFolder();
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        environment.Set(name, elsewhere);
    }
    std::string after;
    ASSERT_EQ(TokenLockFolder(&after, &detail), 0) << detail;
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.find(elsewhere), std::string::npos) << after;
#ifdef _WIN32
    EXPECT_NE(after.find("\\Varnotte\\locks"), std::string::npos) << after;
#else
    environment.Set("HOME", elsewhere);
    ASSERT_EQ(TokenLockFolder(&after, &detail), 0) << detail;
    EXPECT_EQ(after, before);
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(after, std::string(user->pw_dir) + "/.cache/varnotte/locks");
    struct stat st {};
    ASSERT_EQ(lstat(after.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
#endif
    RemoveFolder(elsewhere);
}

#ifndef _WIN32
// A folder in the place of ours that is not ours to trust is refused with the code and a
// detail that names it; one of ours open to others is closed.
TEST(TokenLockTest, LockFolderThatIsALinkAFileOrAnothersIsRefused) {
    struct CRow {
        const char* name;
        const char* make; // shell, in the home folder
        bool isRootOnly;
        bool isRefused;
    };
    const CRow rows[] = {
        {"link", "mkdir -p .cache/varnotte other && ln -s ../../other .cache/varnotte/locks", false,
         true},
        {"file", "mkdir -p .cache/varnotte && touch .cache/varnotte/locks", false, true},
        {"linked parent", "mkdir -p .cache other/locks && ln -s ../other .cache/varnotte", false,
         true},
        {"another user's", "mkdir -p .cache/varnotte/locks && chown 65534 .cache/varnotte/locks",
         true, true},
        {"open to others", "mkdir -p .cache/varnotte/locks && chmod 0777 .cache/varnotte/locks",
         false, false},
    };
    for (const CRow& row : rows) {
        if (row.isRootOnly && geteuid() != 0) {
            continue;
        }
        const std::string home = MakeTempFolder();
        ASSERT_EQ(std::system(("cd '" + home + "' && " + row.make).c_str()), 0) << row.name;
        std::string folder;
        std::string detail;
        int32_t r = TokenLockFolderUnder(home, &folder, &detail);
        if (row.isRefused) {
            EXPECT_EQ(r, kP11LockFolderUnusable) << row.name;
            EXPECT_NE(detail.find(home), std::string::npos) << row.name << ": " << detail;
        } else {
            EXPECT_EQ(r, 0) << row.name << ": " << detail;
            struct stat st {};
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << row.name;
        }
        RemoveFolder(home);
    }
}

// The lock's holder is another process: a wait ends in 2713 after its bound, and the lock is
// had once the holder lets go. Another token's lock is not waited for.
TEST(TokenLockTest, AnotherProcessWaitsWithinItsBoundAndGetsTheLockOnceItIsFree) {
    const std::string token = TokenIdentity(Token("lock test", "0001"));
    const std::string other = TokenIdentity(Token("lock test", "0002"));
    // The child is made before the lock is taken: a forked process shares its parent's.
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 1: the wait was not refused in time; 2: the freed lock not had; 3: the other token's
        // lock waited for.
        char step = 0;
        if (read(toChild[0], &step, 1) != 1) {
            _exit(4);
        }
        CTokenLock lock;
        std::string text;
        auto start = std::chrono::steady_clock::now();
        int32_t r = lock.Acquire(token, milliseconds(150), &text);
        auto waited = std::chrono::steady_clock::now() - start;
        if (r != kP11LoginBusy || waited < milliseconds(140) || waited > milliseconds(2000)) {
            _exit(1);
        }
        CTokenLock another;
        if (another.Acquire(other, milliseconds(0), &text) != 0) {
            _exit(3);
        }
        if (read(toChild[0], &step, 1) != 1 ||
            lock.Acquire(token, milliseconds(5000), &text) != 0) {
            _exit(2);
        }
        _exit(0);
    }
    CTokenLock held;
    std::string detail;
    ASSERT_EQ(held.Acquire(token, milliseconds(1000), &detail), 0) << detail;
    ASSERT_EQ(write(toChild[1], "h", 1), 1);
    std::this_thread::sleep_for(milliseconds(400));
    held.Release();
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(toChild[0]);
    close(toChild[1]);
}
#endif

#ifdef _WIN32
// Run as a child of the test below, named by VARNOTTE_TEST_LOCK_CHILD: "held" expects the lock
// to be another process's (2713 after the bound), "free" expects to get it.
TEST(TokenLockChildTest, TriesTheLock) {
    const char* role = std::getenv("VARNOTTE_TEST_LOCK_CHILD");
    if (role == nullptr) {
        GTEST_SKIP() << "run by AnotherProcessWaitsWithinItsBoundAndGetsTheLockOnceItIsFree";
    }
    CTokenLock lock;
    std::string detail;
    auto start = std::chrono::steady_clock::now();
    int32_t r = lock.Acquire(TokenIdentity(Token("lock test", "0001")), milliseconds(150), &detail);
    auto waited = std::chrono::steady_clock::now() - start;
    if (std::string(role) == "held") {
        EXPECT_EQ(r, kP11LoginBusy) << detail;
        EXPECT_GE(waited, milliseconds(140));
        EXPECT_LT(waited, milliseconds(5000));
    } else {
        EXPECT_EQ(r, 0) << detail;
    }
}

// This program once more, running only the child test with the role; its exit code.
DWORD RunChild(const char* role) {
    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command =
        "\"" + std::string(self) + "\" --gtest_filter=TokenLockChildTest.TriesTheLock";
    SetEnv("VARNOTTE_TEST_LOCK_CHILD", role);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process);
    softdevice::testing::UnsetEnv("VARNOTTE_TEST_LOCK_CHILD");
    if (!started) {
        return 1000;
    }
    DWORD code = 1001;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The lock's holder is another process: LockFileEx keeps it apart within the bound, and the
// lock is had once the holder lets go.
TEST(TokenLockTest, AnotherProcessWaitsWithinItsBoundAndGetsTheLockOnceItIsFree) {
    CTokenLock held;
    std::string detail;
    ASSERT_EQ(held.Acquire(TokenIdentity(Token("lock test", "0001")), milliseconds(1000), &detail),
              0)
        << detail;
    EXPECT_EQ(RunChild("held"), 0u);
    held.Release();
    EXPECT_EQ(RunChild("free"), 0u);
}
#endif

// Within one process the lock is shared: its threads pass at once, and it is free for other
// processes only when the last holder lets go.
TEST(TokenLockTest, ThreadsOfOneProcessShareTheLock) {
    const std::string token = TokenIdentity(Token("shared lock", "0003"));
    CTokenLock first;
    CTokenLock second;
    std::string detail;
    ASSERT_EQ(first.Acquire(token, milliseconds(1000), &detail), 0) << detail;
    auto start = std::chrono::steady_clock::now();
    int32_t r = -1;
    std::thread other([&] { r = second.Acquire(token, milliseconds(1000), &detail); });
    other.join();
    EXPECT_EQ(r, 0) << detail;
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
    EXPECT_TRUE(first.IsHeld() && second.IsHeld());
    first.Release();
    second.Release();
    EXPECT_FALSE(second.IsHeld());
    // Free again: taken at once.
    EXPECT_EQ(first.Acquire(token, milliseconds(0), &detail), 0) << detail;
}

// A NUL byte would cut the module's path where it is handed to the loader.
TEST(P11ConfigTest, LineHoldingANulByteIsRefusedAndNamed) {
    const std::string folder = MakeTempFolder();
    SetEnv("VARNOTTE_PKCS11_MODULE", "");
    const std::string conf = folder + "/CRYP_API.conf";
    {
        std::ofstream out(conf, std::ios::binary);
        out << "module=/opt/token/pkcs11.so\n";
    }
    CP11Config config;
    std::string detail;
    ASSERT_EQ(LoadP11Config(folder, &config, &detail), 0) << detail;
    EXPECT_EQ(config.modulePath, "/opt/token/pkcs11.so");
    const std::string lines[] = {"module=/opt/token/pkcs11.so\0/elsewhere.so\n"s, "token=Card\0\n"s,
                                 "# a comment\0 with a NUL\n"s};
    for (const std::string& line : lines) {
        {
            std::ofstream out(conf, std::ios::binary);
            out << "# the card\n" << line;
        }
        detail.clear();
        EXPECT_EQ(LoadP11Config(folder, &config, &detail), kP11ConfigInvalid) << line;
        EXPECT_NE(detail.find("line 2"), std::string::npos) << detail;
    }
    RemoveFolder(folder);
}

} // namespace
} // namespace varnotte::p11device
