// Provisioning over what is already there: an existing token is refused unless replaced, a
// replaced one is kept aside, and a provisioning failed or killed at any disk-changing call
// leaves the old token whole or the new one, with the folder and files private.
#include "devicecore/result_codes.h"
#include "softdevice/pin_guard.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "softdevice/token_install.h"
#include "temp_token.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

const char kProvider[] = "MIRVO CSP V1.0";
const char kNewPin[] = "24681357";

using CSnapshot = std::map<std::string, std::vector<uint8_t>>;

// Every file in the folder, by name.
CSnapshot Snapshot(const std::string& folder) {
    CSnapshot files;
    std::vector<std::string> names;
    if (ListFolder(folder, &names)) {
        for (const std::string& name : names) {
            files[name] = ReadFileBytes(JoinPath(folder, name.c_str()));
        }
    }
    return files;
}

// The folders beside the token folder that hold replaced tokens.
std::vector<std::string> AsideFolders(const std::string& folder) {
    std::vector<std::string> found;
    std::vector<std::string> names;
    std::string base = std::filesystem::path(folder).filename().string() + ".replaced-";
    ListFolder(ParentFolder(folder), &names);
    for (const std::string& name : names) {
        if (name.rfind(base, 0) == 0) {
            found.push_back(JoinPath(ParentFolder(folder), name.c_str()));
        }
    }
    return found;
}

// What a swap leaves beside the folder until it is finished or undone: its record and its
// staging folders (FOLDER.new-...).
std::vector<std::string> SwapLeftovers(const std::string& folder) {
    std::vector<std::string> found;
    std::vector<std::string> names;
    std::string base = std::filesystem::path(folder).filename().string();
    ListFolder(ParentFolder(folder), &names);
    for (const std::string& name : names) {
        if (name.rfind(base + ".new-", 0) == 0 || name == base + ".swap") {
            found.push_back(name);
        }
    }
    return found;
}

CProvisionOptions Options(uint32_t retries, bool replace) {
    CProvisionOptions o = CTempToken::DefaultOptions();
    o.maxRetries = retries;
    o.replaceExisting = replace;
    return o;
}

int32_t Login(const std::string& folder, const char* pin) {
    CTokenImage image;
    int32_t r = OpenToken(folder, kProvider, &image);
    CSecureBuffer key;
    return r == kOk ? LoginToken(folder, image, pin, &key) : r;
}

struct CExistingRow {
    const char* name;
    std::function<void(const CTempToken&)> make;
    int32_t expected;       // without replacing
    int32_t expectedForced; // with replacing
};

class ExistingFolderTest : public ::testing::TestWithParam<CExistingRow> {};

TEST_P(ExistingFolderTest, ProvisioningRefusesWhatWouldBeLostAndReplacesOnlyATokenAside) {
    CTempToken token(false);
    GetParam().make(token);
    const CSnapshot before = Snapshot(token.Folder());
    EXPECT_EQ(ProvisionToken(token.Folder(), kNewPin, Options(5, false)), GetParam().expected);
    if (GetParam().expected != kOk) {
        EXPECT_EQ(Snapshot(token.Folder()), before);
    }
    std::string aside;
    int32_t r = ProvisionToken(token.Folder(), kNewPin, Options(5, true), nullptr, &aside);
    EXPECT_EQ(r, GetParam().expectedForced);
    if (r != kOk) {
        EXPECT_EQ(Snapshot(token.Folder()), before);
        return;
    }
    EXPECT_EQ(Login(token.Folder(), kNewPin), kOk);
    if (!before.empty()) {
        // Nothing of the old token is deleted: it is aside, byte for byte.
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(Snapshot(aside), before);
    }
}

void ProvisionSigning(const CTempToken& t) {
    ASSERT_EQ(ProvisionToken(t.Folder(), kTestPin, Options(5, false)), kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExistingFolderTest,
    ::testing::ValuesIn(std::vector<CExistingRow>{
        {"Absent", [](const CTempToken& tok) { RemoveFolder(tok.Folder()); }, kOk, kOk},
        {"Empty", [](const CTempToken&) {}, kOk, kOk},
        {"SigningToken", ProvisionSigning, kTokenExists, kOk},
        {"DamagedToken",
         [](const CTempToken& tok) {
             ProvisionSigning(tok);
             WriteFileBytes(tok.File(kInfoFile), {1, 2, 3});
         },
         kTokenExists, kOk},
        {"OnlyACounter",
         [](const CTempToken& tok) {
             ProvisionSigning(tok);
             for (const char* f : {kInfoFile, kCertFile, kKeyFile}) {
                 std::remove(tok.File(f).c_str());
             }
         },
         kTokenExists, kOk},
        {"VerifyOnlyToken",
         [](const CTempToken& tok) {
             CTempToken other;
             CTokenImage image;
             image.provider = kProvider;
             image.kind = CTokenKind::kVerifyOnly;
             image.cert = other.Cert();
             ASSERT_EQ(WriteToken(tok.Folder(), image, CPinState{}), kOk);
             SetEnv("VARNOTTE_SOFTDEVICE_DIR", tok.Folder());
         },
         kTokenExists, kOk},
        {"LeftoverTemporaryFile",
         [](const CTempToken& tok) { WriteFileBytes(tok.File("key.bin.tmp"), {1}); }, kTokenExists,
         kOk},
        // Someone's own files: never moved, never replaced.
        {"ForeignFile", [](const CTempToken& tok) { WriteFileBytes(tok.File("notes.txt"), {1}); },
         kInvalidArgument, kInvalidArgument},
        {"TokenBesideForeignFile",
         [](const CTempToken& tok) {
             ProvisionSigning(tok);
             WriteFileBytes(tok.File("notes.txt"), {1});
         },
         kInvalidArgument, kInvalidArgument},
    }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TokenInstallTest, ReplacementsInOneSecondAreKeptApart) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    std::vector<std::string> asides;
    for (int i = 0; i < 3; ++i) {
        std::string aside;
        ASSERT_EQ(ProvisionToken(token.Folder(), kTestPin, Options(5, true), nullptr, &aside), kOk);
        asides.push_back(aside);
    }
    EXPECT_EQ(AsideFolders(token.Folder()).size(), 3u);
    EXPECT_NE(asides[0], asides[1]);
    EXPECT_NE(asides[1], asides[2]);
    for (const std::string& aside : asides) {
        EXPECT_EQ(aside.rfind(token.Folder() + ".replaced-", 0), 0u) << aside;
        EXPECT_EQ(Login(aside, kTestPin), kOk) << aside; // a whole token, still usable
    }
}

// The states a kill can leave beside the folder, and what the next open makes of them.
TEST(TokenInstallTest, NextOpenFinishesACutSwapAndRemovesAHalfBuiltToken) {
    CTempToken token(true, Options(3, false));
    ASSERT_EQ(token.provisionResult, kOk);
    const CSnapshot old = Snapshot(token.Folder());
    CTempToken other(true, Options(7, false));
    ASSERT_EQ(other.provisionResult, kOk);
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", token.Folder());

    // Killed while building: the half-built token goes, the old one stands.
    CSwapRecord swap;
    ASSERT_EQ(BeginSwap(token.Folder(), true, &swap), kOk);
    EXPECT_EQ(swap.staging.rfind(token.Folder() + ".new-", 0), 0u) << swap.staging;
    ASSERT_TRUE(MakePrivateFolder(swap.staging));
    WriteFileBytes(JoinPath(swap.staging, kPinStateFile), ReadFileBytes(other.File(kPinStateFile)));
    CTokenImage image;
    EXPECT_EQ(OpenToken(token.Folder(), kProvider, &image), kOk);
    EXPECT_FALSE(PathPresent(swap.staging));
    EXPECT_TRUE(SwapLeftovers(token.Folder()).empty());
    EXPECT_EQ(Snapshot(token.Folder()), old);

    // Killed between the two moves: the new token, complete, is moved in.
    ASSERT_EQ(BeginSwap(token.Folder(), true, &swap), kOk);
    ASSERT_TRUE(RenamePath(other.Folder(), swap.staging));
    ASSERT_TRUE(RenamePath(token.Folder(), swap.aside));
    CTokenStatus status;
    EXPECT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
    EXPECT_EQ(status.maxRetries, 7u);
    EXPECT_TRUE(SwapLeftovers(token.Folder()).empty());
    EXPECT_EQ(Snapshot(swap.aside), old);
    RemoveFolder(swap.aside);
}

// A staging folder of ours into which someone put a file of their own loses only the token's
// files; the record goes, so that the next replacement is not blocked by it.
TEST(TokenInstallTest, ForeignFileInAStagingFolderStaysAndTheNextSwapGoesOn) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CSwapRecord swap;
    ASSERT_EQ(BeginSwap(token.Folder(), true, &swap), kOk);
    ASSERT_TRUE(MakePrivateFolder(swap.staging));
    WriteFileBytes(JoinPath(swap.staging, kPinStateFile), ReadFileBytes(token.File(kPinStateFile)));
    WriteFileBytes(JoinPath(swap.staging, "notes.txt"), {'m', 'i', 'n', 'e'});
    CTokenStatus status;
    EXPECT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
    EXPECT_EQ(Snapshot(swap.staging).size(), 1u);
    EXPECT_EQ(ReadFileBytes(JoinPath(swap.staging, "notes.txt")),
              (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(PathPresent(SwapRecordPath(token.Folder())));
    EXPECT_EQ(ProvisionToken(token.Folder(), kNewPin, Options(7, true)), kOk);
    EXPECT_EQ(Login(token.Folder(), kNewPin), kOk);
}

// Staging names are unpredictable, so nothing can be put there before a swap makes it.
TEST(TokenInstallTest, EverySwapNamesANewStagingFolder) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CSwapRecord first;
    ASSERT_EQ(BeginSwap(token.Folder(), false, &first), kOk);
    ASSERT_TRUE(PathPresent(SwapRecordPath(token.Folder())));
    CSwapRecord again;
    EXPECT_EQ(ReadSwapRecord(token.Folder(), &again), kOk);
    EXPECT_EQ(again.staging, first.staging);
    EXPECT_TRUE(again.aside.empty());
    CTokenStatus status;
    ASSERT_EQ(ReadTokenStatus(token.Folder(), &status), kOk); // the record names nothing: gone
    EXPECT_TRUE(SwapLeftovers(token.Folder()).empty());
    CSwapRecord second;
    ASSERT_EQ(BeginSwap(token.Folder(), false, &second), kOk);
    EXPECT_NE(second.staging, first.staging);
    EXPECT_EQ(second.staging.size(), token.Folder().size() + 5 + 16);
}

// A provisioning that fails at any of its disk-changing calls leaves the token as it was.
TEST(TokenInstallTest, FailureAtAnyStepKeepsTheOldToken) {
    CTempToken token(true, Options(3, false));
    ASSERT_EQ(token.provisionResult, kOk);
    const CSnapshot old = Snapshot(token.Folder());
    for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 200);
        SetTokenWriteFault(failAt, CFaultMode::kFail);
        int32_t r = ProvisionToken(token.Folder(), kNewPin, Options(7, true));
        int operations = TokenWriteOperations();
        SetTokenWriteFault(0, CFaultMode::kFail);
        if (failAt > operations) {
            ASSERT_EQ(r, kOk);
            break;
        }
        CTokenStatus status;
        ASSERT_EQ(ReadTokenStatus(token.Folder(), &status), kOk) << failAt;
        EXPECT_TRUE(SwapLeftovers(token.Folder()).empty()) << failAt;
        if (r != kOk) {
            ASSERT_EQ(r, kTokenWriteFailed) << failAt;
            ASSERT_EQ(Snapshot(token.Folder()), old) << failAt;
            EXPECT_TRUE(AsideFolders(token.Folder()).empty()) << failAt;
            continue;
        }
        // Only the last steps, the sync after the move and the record's removal, may fail with
        // the new token in; the old one is then aside. Back to it for the next round.
        ASSERT_GE(failAt, operations - 1);
        ASSERT_EQ(status.maxRetries, 7u);
        std::vector<std::string> asides = AsideFolders(token.Folder());
        ASSERT_EQ(asides.size(), 1u) << failAt;
        ASSERT_EQ(Snapshot(asides[0]), old) << failAt;
        RemoveFolder(token.Folder());
        ASSERT_TRUE(RenamePath(asides[0], token.Folder()));
    }
}

#ifndef _WIN32

TEST(TokenInstallTest, ProvisionedFolderIsPrivateWhateverTheUmaskAndOldMode) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        CTempToken token(false);
        ASSERT_EQ(chmod(token.Folder().c_str(), 0777), 0);
        mode_t old = umask(mask);
        int32_t r = ProvisionToken(token.Folder(), kTestPin, Options(5, false));
        umask(old);
        ASSERT_EQ(r, kOk) << mask;
        struct stat st;
        ASSERT_EQ(stat(token.Folder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << mask;
        for (const auto& [name, bytes] : Snapshot(token.Folder())) {
            ASSERT_EQ(stat(token.File(name.c_str()).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
}

struct CModeRow {
    const char* name;
    const char* file; // nullptr: the folder
    mode_t mode;
    int32_t expected;
};

class TokenModeTest : public ::testing::TestWithParam<CModeRow> {};

// Whoever may write the folder or a file can put in a consistent key and certificate of their
// own: every call refuses, status too. Reading by others is no such danger.
TEST_P(TokenModeTest, WritableByGroupOrOthersIsRefusedByEveryCall) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    const CModeRow& row = GetParam();
    std::string path = row.file != nullptr ? token.File(row.file) : token.Folder();
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    CTokenImage image;
    int32_t r = OpenToken(token.Folder(), kProvider, &image);
    if (r == kOk) {
        CSecureBuffer key;
        r = LoginToken(token.Folder(), image, kTestPin, &key);
    }
    EXPECT_EQ(r, row.expected);
    CTokenStatus status;
    EXPECT_EQ(ReadTokenStatus(token.Folder(), &status), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenModeTest,
                         ::testing::ValuesIn(std::vector<CModeRow>{
                             {"FolderGroupWritable", nullptr, 0770, kTokenPermissions},
                             {"FolderOthersWritable", nullptr, 0707, kTokenPermissions},
                             {"FolderOpen", nullptr, 0777, kTokenPermissions},
                             {"FolderReadable", nullptr, 0755, kOk},
                             {"InfoGroupWritable", kInfoFile, 0620, kTokenPermissions},
                             {"CertOthersWritable", kCertFile, 0602, kTokenPermissions},
                             {"KeyGroupWritable", kKeyFile, 0660, kTokenPermissions},
                             {"StateOthersWritable", kPinStateFile, 0606, kTokenPermissions},
                             {"KeyReadable", kKeyFile, 0644, kOk},
                         }),
                         [](const auto& row) { return std::string(row.param.name); });

#endif

const char kKillAtVariable[] = "VARNOTTE_TEST_KILL_AT";

// Provisions the new token in a process of its own that the fault seam ends (exit status 86)
// at the disk-changing call numbered killAt; returns its exit status.
int ProvisionKilledAt(const std::string& folder, int killAt) {
#ifdef _WIN32
    // No fork: the test program runs again with only the child's test selected.
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    SetEnv(kKillAtVariable, std::to_string(killAt));
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", folder);
    std::string command =
        std::string("\"") + program + "\" --gtest_filter=ProvisionKillChild.ProvisionsUntilKilled";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    UnsetEnv(kKillAtVariable);
    return static_cast<int>(code);
#else
    pid_t child = fork();
    if (child == 0) {
        SetTokenWriteFault(killAt, CFaultMode::kAbort);
        _exit(ProvisionToken(folder, kNewPin, Options(7, true)) == kOk ? 0 : 3);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
#endif
}

#ifdef _WIN32
// The child of ProvisionKilledAt; skipped in an ordinary run.
TEST(ProvisionKillChild, ProvisionsUntilKilled) {
    const char* killAt = std::getenv(kKillAtVariable);
    if (killAt == nullptr || *killAt == '\0') {
        GTEST_SKIP() << "run by the kill test";
    }
    std::string folder = TokenFolder();
    SetTokenWriteFault(std::atoi(killAt), CFaultMode::kAbort);
    std::_Exit(ProvisionToken(folder, kNewPin, Options(7, true)) == kOk ? 0 : 3);
}
#endif

// The old state to come back to: nothing (a fresh folder) or a locked token.
struct CKillBase {
    const char* name;
    bool hasToken;
};

class ProvisionKillTest : public ::testing::TestWithParam<CKillBase> {};

// The child is killed at each disk-changing call in turn; after the next open the folder holds
// the old token, byte for byte with its counter and lockout, or the new one whole, and the old
// one is then aside whole.
TEST_P(ProvisionKillTest, KilledAtAnyCallLeavesOldOrNewTokenWhole) {
    CTempToken token(false);
    if (GetParam().hasToken) {
        ASSERT_EQ(ProvisionToken(token.Folder(), kTestPin, Options(3, false)), kOk);
        for (int i = 0; i < 3; ++i) {
            Login(token.Folder(), "999999");
        }
        ASSERT_EQ(Login(token.Folder(), kTestPin), kPinLocked);
    } else {
        RemoveFolder(token.Folder());
    }
    const CSnapshot old = Snapshot(token.Folder());
    int sawOld = 0;
    int sawNew = 0;
    bool finished = false;
    for (int killAt = 1; !finished; ++killAt) {
        ASSERT_LT(killAt, 200);
        int code = ProvisionKilledAt(token.Folder(), killAt);
        ASSERT_TRUE(code == 0 || code == 86) << "kill at " << killAt << ": " << code;
        finished = code == 0;

        CTokenImage image;
        int32_t opened = OpenToken(token.Folder(), kProvider, &image); // finishes or undoes
        EXPECT_TRUE(SwapLeftovers(token.Folder()).empty()) << killAt;
        std::vector<std::string> asides = AsideFolders(token.Folder());
        if (Snapshot(token.Folder()) == old) {
            ++sawOld;
            ASSERT_FALSE(finished) << killAt;
            ASSERT_TRUE(asides.empty()) << killAt;
            ASSERT_EQ(opened, GetParam().hasToken ? kOk : kTokenMissing) << killAt;
            if (GetParam().hasToken) {
                ASSERT_EQ(Login(token.Folder(), kTestPin), kPinLocked) << killAt;
            }
            continue;
        }
        ++sawNew;
        ASSERT_EQ(opened, kOk) << killAt;
        CTokenStatus s;
        ASSERT_EQ(ReadTokenStatus(token.Folder(), &s), kOk) << killAt;
        ASSERT_EQ(s.maxRetries, 7u) << killAt;
        ASSERT_EQ(s.triesLeft, 7u) << killAt;
        ASSERT_EQ(Login(token.Folder(), kNewPin), kOk) << killAt;
        ASSERT_EQ(asides.size(), GetParam().hasToken ? 1u : 0u) << killAt;
        // Back to the old state for the next round.
        RemoveFolder(token.Folder());
        if (GetParam().hasToken) {
            ASSERT_EQ(Snapshot(asides[0]), old) << killAt;
            ASSERT_TRUE(RenamePath(asides[0], token.Folder()));
        }
    }
    EXPECT_GT(sawOld, 10);
    EXPECT_GE(sawNew, 2); // the kill after the move in, and the run to its end
}

INSTANTIATE_TEST_SUITE_P(Bases, ProvisionKillTest,
                         ::testing::Values(CKillBase{"Fresh", false},
                                           CKillBase{"LockedToken", true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace varnotte::softdevice::testing
