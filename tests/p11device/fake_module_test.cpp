// The bridge's calls in order against a recording fake module: C_Initialize once with the
// operating system's locking, the login codes (lockout flags that SoftHSM2 never sets), a
// login that another part of the process holds, the process-wide login, and the codes of a
// module that is missing or is no PKCS#11 module. Runs natively and under Wine.
#include "device/cryp_api.h"
#include "devicecore/result_codes.h"
#include "fake_pkcs11.h"
#include "p11device/p11_codes.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
using namespace varnotte::p11device;
namespace {

// Drives the built bridge library through its exported functions while a fake PKCS#11 module
// stands behind it. An environment variable tells the bridge which module to load; the test loads
// the same file to reach its control block, sets the answers there and reads back the list of
// calls. Bridge and fake stay loaded for the whole process, so the fixture resets the fake before
// each test and closes the connections afterwards. The tests at the end do without the fixture,
// because they point the bridge at a missing or wrong module or at a configuration file.
const char kProvider[] = "MIRVO CSP V1.0";

// Takes both layouts because the libraries have other names on Windows. A build folder that starts
// with "/" there means a run under Wine, whose drive Z: stands for the Unix root: "/build" becomes
// "Z:/build".
std::string BuiltFile(const std::string& unixRelative, const std::string& windowsRelative) {
#ifdef _WIN32
    (void)unixRelative;
    std::string dir = VARNOTTE_BINARY_DIR;
    return (dir.rfind("/", 0) == 0 ? "Z:" + dir : dir) + windowsRelative;
#else
    (void)windowsRelative;
    return std::string(VARNOTTE_BINARY_DIR) + unixRelative;
#endif
}

std::string FakeModulePath() {
    return BuiltFile("/tests/p11device/libfake_pkcs11.so", "/tests/p11device/fake_pkcs11.dll");
}

// Replaces a value that is already set, which the tests rely on when they switch modules within
// one process.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Loading a file that is already loaded gives the same instance, so this control block is the one
// the bridge's calls go through. The library is not unloaded here, which keeps the returned
// pointer good. Null means that the library or its reset function was not found.
CFakeP11Control* ResetFake() {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(FakeModulePath().c_str());
    FARPROC p = module != nullptr ? GetProcAddress(module, "FakeP11_Reset") : nullptr;
#else
    void* module = dlopen(FakeModulePath().c_str(), RTLD_NOW);
    void* p = module != nullptr ? dlsym(module, "FakeP11_Reset") : nullptr;
#endif
    FakeP11ResetFunction reset = nullptr;
    // Copies the bits, since the lookup gives a pointer of another type than the function to be
    // called; a null result stays null.
    std::memcpy(&reset, &p, sizeof reset);
    return reset != nullptr ? reset() : nullptr;
}

// The bridge loaded by path, as the module loads it: not the software device of the same name.
struct CBridge {
    // The types come from the header through decltype, which does not use the functions
    // themselves, so the addresses can come from the loaded library alone. A member stays null
    // until it is bound.
    decltype(&Crypt_OpenDevice) OpenDevice = nullptr;
    decltype(&Crypt_CloseDevice) CloseDevice = nullptr;
    decltype(&Crypt_Login) Login = nullptr;
    decltype(&Crypt_Logout) Logout = nullptr;
    decltype(&Crypt_ChangePin) ChangePin = nullptr;
    decltype(&Crypt_GetErrorMsg) GetErrorMsg = nullptr;
};

// Looks up one export and stores it in the typed pointer f. A name the library lacks leaves f
// null, so a caller has to check before the first call.
template <typename F> void Bind(void* library, const char* name, F* f) {
#ifdef _WIN32
    FARPROC p = GetProcAddress(static_cast<HMODULE>(library), name);
#else
    void* p = dlsym(library, name);
#endif
    static_assert(sizeof *f == sizeof p, "function and object pointers differ in size");
    std::memcpy(f, &p, sizeof *f);
}

// The static is set up once, on the first call, and shared by the tests after that. If the library
// cannot be loaded the pointers stay null, which SetUp turns into a plain failure instead of a
// crash.
const CBridge& Bridge() {
    static const CBridge bridge = [] {
        std::string path = BuiltFile("/p11device/libCRYP_API.so", "/p11device/CRYP_API.dll");
#ifdef _WIN32
        void* library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
        // RTLD_LOCAL keeps the bridge's exports out of the global symbol scope, where the software
        // device has functions of the same names.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        CBridge b;
        if (library != nullptr) {
            Bind(library, "Crypt_OpenDevice", &b.OpenDevice);
            Bind(library, "Crypt_CloseDevice", &b.CloseDevice);
            Bind(library, "Crypt_Login", &b.Login);
            Bind(library, "Crypt_Logout", &b.Logout);
            Bind(library, "Crypt_ChangePin", &b.ChangePin);
            Bind(library, "Crypt_GetErrorMsg", &b.GetErrorMsg);
        }
        return b;
    }();
    return bridge;
}

std::string Message(int32_t code) {
    // One byte more than the size passed on: the last stays zero, so the text is terminated even
    // if 256 bytes are filled.
    char buffer[257] = {};
    Bridge().GetErrorMsg(code, buffer, 256);
    return buffer;
}

class FakeModuleTest : public ::testing::Test {
  protected:
    // The order matters: the variable must be set before the first open, and the reset must follow
    // the close, or the calls of this warm-up connection would appear in the record the tests
    // compare.
    void SetUp() override {
        SetEnvironment("VARNOTTE_PKCS11_MODULE", FakeModulePath());
        ASSERT_NE(Bridge().OpenDevice, nullptr);
        // The first connection of the process loads and initialises the module; the record
        // starts after it.
        CRYP_HANDLE h = 0;
        ASSERT_EQ(Bridge().OpenDevice(&h, "", kProvider, 1, 0), 0);
        Bridge().CloseDevice(h);
        fake_ = ResetFake();
        ASSERT_NE(fake_, nullptr) << FakeModulePath();
    }
    // Sessions left open would reach into the next test, as the bridge and the module live on.
    void TearDown() override {
        for (CRYP_HANDLE h : open_) {
            Bridge().CloseDevice(h);
        }
    }
    // Remembers the handle for TearDown. A test that closes the connection itself has to empty
    // open_ as well.
    CRYP_HANDLE Open() {
        CRYP_HANDLE h = 0;
        EXPECT_EQ(Bridge().OpenDevice(&h, "", kProvider, 1, 0), 0) << Message(0);
        open_.push_back(h);
        return h;
    }
    std::string Calls() const { return fake_->calls; }

    // Points at the fake's own control block; the fixture does not free it.
    CFakeP11Control* fake_ = nullptr;
    std::vector<CRYP_HANDLE> open_;
};

TEST_F(FakeModuleTest, ModuleIsInitialisedOnceWithOperatingSystemLocking) {
    Open();
    Open();
    // The one initialisation happened before the reset, so this count outlasts it while the call
    // list does not. Two more connections must leave it at 1.
    EXPECT_EQ(fake_->initializeCount, 1u);
    EXPECT_NE(fake_->initializeFlags & CKF_OS_LOCKING_OK, 0u);
    EXPECT_EQ(Calls().find("C_Initialize"), std::string::npos) << "initialised again";
}

// result is what the fake answers to C_Login, tokenFlags is what it reports about the token, and
// expected is the bridge's own code for the two together.
struct CLoginRow {
    const char* name;
    CK_RV result;
    CK_FLAGS tokenFlags;
    int32_t expected;
};

class FakeLoginTest : public FakeModuleTest, public ::testing::WithParamInterface<CLoginRow> {};

// The exact call list proves three things: the login was tried once, a refused login is not
// followed by C_Logout, and the close still ends the session.
TEST_P(FakeLoginTest, RefusedLoginGivesItsCodeAndNoLogout) {
    const CLoginRow& row = GetParam();
    fake_->loginResults[0] = row.result;
    fake_->loginResultCount = 1;
    fake_->tokenFlags = row.tokenFlags;
    CRYP_HANDLE h = Open();
    EXPECT_EQ(Bridge().Login(h, "1234"), row.expected);
    // Compares the text from the loaded library with the one linked into this test, so both must
    // come from the same table.
    EXPECT_EQ(Message(row.expected), P11DeviceErrorMessage(row.expected));
    EXPECT_FALSE(Message(row.expected).empty());
    EXPECT_EQ(Bridge().CloseDevice(h), 0);
    // The connection is closed already; TearDown would otherwise close it a second time.
    open_.clear();
    EXPECT_EQ(Calls(), "C_OpenSession C_Login C_CloseSession");
}

// A wrong PIN is refined by the token's flags: none gives +30, the low count its own code, and low
// count with final try gives the final-try code, so the more urgent flag wins. With the locked
// flag the result is +34, the same as for CKR_PIN_LOCKED, since the user has to be told of the
// lock and not of a typing error.
INSTANTIATE_TEST_SUITE_P(
    Codes, FakeLoginTest,
    ::testing::Values(
        CLoginRow{"WrongPin", CKR_PIN_INCORRECT, 0, kP11FirstCkrCode + 30},
        CLoginRow{"WrongPinFewTriesLeft", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW,
                  kP11PinIncorrectCountLow},
        CLoginRow{"WrongPinFinalTry", CKR_PIN_INCORRECT,
                  CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, kP11PinIncorrectFinalTry},
        CLoginRow{"WrongPinThatLocked", CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED,
                  kP11FirstCkrCode + 34},
        CLoginRow{"Locked", CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, kP11FirstCkrCode + 34},
        CLoginRow{"PinLength", CKR_PIN_LEN_RANGE, 0, kP11FirstCkrCode + 32},
        CLoginRow{"CardRemoved", CKR_DEVICE_REMOVED, 0, kP11FirstCkrCode + 17},
        // Asked once: a module may have counted the PIN before it failed.
        CLoginRow{"GeneralErrorIsNotAskedAgain", CKR_GENERAL_ERROR, 0, kP11FirstCkrCode + 3}),
    [](const auto& row) { return std::string(row.param.name); });

// calls selects which counter of the fake the row sets, so one test body serves the different
// kinds of passing answer; count says for how many calls that answer lasts.
struct CUnsettledRow {
    const char* name;
    unsigned CFakeP11Control::*calls;
    unsigned count;
    int32_t expected;
};

class FakeUnsettledTest : public FakeModuleTest,
                          public ::testing::WithParamInterface<CUnsettledRow> {};

// A token store read while another process rewrites it answers no token, an empty label or a
// general error for a moment: the connection asks again, compares the token under its lock,
// and opens one session; an answer that lasts ends in its code within the bound.
TEST_P(FakeUnsettledTest, PassingAnswerIsAskedAgainAndALastingOneGivesItsCodeInTime) {
    const CUnsettledRow& row = GetParam();
    fake_->*row.calls = row.count;
    CRYP_HANDLE h = 0;
    // A steady clock, so a change of the system time cannot upset the bounds below.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Bridge().OpenDevice(&h, "", kProvider, 1, 0), row.expected) << row.name;
    auto took = std::chrono::steady_clock::now() - start;
    if (row.expected == 0) {
        open_.push_back(h);
        EXPECT_EQ(Calls(), "C_OpenSession");
        // A few bad answers may cost less than a second in all, since someone is waiting for the
        // connection.
        EXPECT_LT(took, std::chrono::milliseconds(1000));
    } else {
        // No session may be opened on a token that never settled.
        EXPECT_EQ(Calls(), "");
        // The lower bound shows that the bridge kept asking and did not give up at the first
        // answer; the upper one, that it does stop.
        EXPECT_GE(took, std::chrono::milliseconds(1500));
        EXPECT_LT(took, std::chrono::milliseconds(10000));
    }
}

// Counts of 1 to 3 pass while the bridge is still asking; 1000000 is far more than it can use up
// in the time allowed, so that row stands for an answer that lasts.
INSTANTIATE_TEST_SUITE_P(
    Answers, FakeUnsettledTest,
    ::testing::Values(CUnsettledRow{"NoToken", &CFakeP11Control::noTokenCalls, 3, 0},
                      CUnsettledRow{"GeneralError", &CFakeP11Control::tokenInfoErrorCalls, 3, 0},
                      // Once: read empty by phase 1 and whole under the lock, so compared.
                      CUnsettledRow{"EmptyLabel", &CFakeP11Control::emptyLabelCalls, 1, 0},
                      CUnsettledRow{"EmptyLabelTwice", &CFakeP11Control::emptyLabelCalls, 2, 0},
                      CUnsettledRow{"NoTokenThatLasts", &CFakeP11Control::noTokenCalls, 1000000,
                                    kP11NoToken}),
    [](const auto& row) { return std::string(row.param.name); });

// Ties the plain offsets in the login table to the real mapping, so a renumbering shows up here by
// name.
TEST(FakeCodesTest, RowsOfTheLoginTableAreThoseCodes) {
    EXPECT_EQ(CodeForCkr(CKR_PIN_INCORRECT), kP11FirstCkrCode + 30);
    EXPECT_EQ(CodeForCkr(CKR_PIN_LEN_RANGE), kP11FirstCkrCode + 32);
    EXPECT_EQ(CodeForCkr(CKR_PIN_LOCKED), kP11FirstCkrCode + 34);
    EXPECT_EQ(CodeForCkr(CKR_DEVICE_REMOVED), kP11FirstCkrCode + 17);
}

// Someone else in the process logged in (not through a connection of ours): a wrong PIN must
// still fail, so the bridge ends that login and checks the PIN.
TEST_F(FakeModuleTest, LoginHeldElsewhereIsNeverTakenForTheRightPin) {
    // The two answers are used in order: the first login finds someone logged in, the bridge logs
    // that user out, and the second login checks the PIN and fails. Taking the first answer as
    // success would let "0000" through.
    fake_->loginResults[0] = CKR_USER_ALREADY_LOGGED_IN;
    fake_->loginResults[1] = CKR_PIN_INCORRECT;
    fake_->loginResultCount = 2;
    CRYP_HANDLE h = Open();
    EXPECT_EQ(Bridge().Login(h, "0000"), CodeForCkr(CKR_PIN_INCORRECT));
    EXPECT_EQ(Calls(), "C_OpenSession C_Login C_Logout C_Login");
}

// A PKCS#11 login holds for the whole process, so the bridge has to let one connection in at a
// time.
TEST_F(FakeModuleTest, SecondConnectionLogsInOnlyAfterTheFirstLogsOut) {
    CRYP_HANDLE a = Open();
    CRYP_HANDLE b = Open();
    ASSERT_EQ(Bridge().Login(a, "1234"), 0);
    std::atomic<bool> bIsIn{false};
    // Starts at -1 so that a login that never ran cannot pass for the success code 0.
    std::atomic<int32_t> bResult{-1};
    std::thread other([&] {
        bResult = Bridge().Login(b, "1234");
        bIsIn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bIsIn) << "two connections logged in at once";
    // Has to come before the join: the other thread waits for this logout.
    EXPECT_EQ(Bridge().Logout(a), 0);
    other.join();
    EXPECT_EQ(bResult, 0);
    EXPECT_EQ(Bridge().Logout(b), 0);
    // The second C_Login stands after the first C_Logout, so the wait takes place in the bridge,
    // before the module is asked.
    EXPECT_EQ(Calls(), "C_OpenSession C_OpenSession C_Login C_Logout C_Login C_Logout");
}

TEST_F(FakeModuleTest, PinChangeGivesTheTokensCode) {
    CRYP_HANDLE h = Open();
    // Refused by the bridge's own code although the old PIN is given: a PIN change needs a login
    // first.
    EXPECT_EQ(Bridge().ChangePin(h, "1234", "5678"), kNotLoggedIn);
    ASSERT_EQ(Bridge().Login(h, "1234"), 0);
    // No answer is set for this call, so the code comes from the fake's own refusal of a new PIN
    // of one character. The login survives it, as the next change succeeds.
    EXPECT_EQ(Bridge().ChangePin(h, "1234", "5"), CodeForCkr(CKR_PIN_LEN_RANGE));
    EXPECT_EQ(Bridge().ChangePin(h, "1234", "5678"), 0);
}

// The bridge may have loaded the fake already, yet each open must go by the variable's present
// value. The value left here does no harm to the fixture tests, whose SetUp sets it again.
TEST(ModuleCodesTest, MissingModuleAndNonPkcs11ModuleGiveTheirCodes) {
    ASSERT_NE(Bridge().OpenDevice, nullptr);
    CRYP_HANDLE h = 0;
    SetEnvironment("VARNOTTE_PKCS11_MODULE", FakeModulePath() + ".missing");
    EXPECT_EQ(Bridge().OpenDevice(&h, "", kProvider, 1, 0), kP11ModuleMissing);
    // The message has to name the path that was tried, so that a wrong setting can be found.
    EXPECT_NE(Message(kP11ModuleMissing).find(".missing"), std::string::npos);
    SetEnvironment("VARNOTTE_PKCS11_MODULE",
                   BuiltFile("/softdevice/libdecodecert.so", "/softdevice/decodecert.dll"));
    // This file exists and loads as a library; what it lacks is the PKCS#11 interface, hence a
    // code other than the one for a missing file.
    EXPECT_EQ(Bridge().OpenDevice(&h, "", kProvider, 1, 0), kP11ModuleNotPkcs11);
    EXPECT_FALSE(Message(kP11ModuleNotPkcs11).empty());
}

#ifndef _WIN32
// CRYP_API.conf beside the library names the module and the provider, and a wrong line is a
// code that says where it is: a copy of the bridge in a folder of its own, with its own file.
TEST(ConfigFileTest, FileBesideTheLibraryConfiguresItAndAWrongLineIsNamed) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char folder[] = "/tmp/varnotte-p11-conf-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // A copy under another path is loaded as a separate library with its own state, and its own
    // folder is where it looks for the configuration.
    const std::string copy = dir + "/libCRYP_API.so";
    ASSERT_EQ(
        std::system(
            ("cp '" + BuiltFile("/p11device/libCRYP_API.so", "") + "' '" + copy + "'").c_str()),
        0);
    // The variable names a module as well and may be left over from earlier tests; without it the
    // file alone decides.
    unsetenv("VARNOTTE_PKCS11_MODULE");
    {
        FILE* conf = std::fopen((dir + "/CRYP_API.conf").c_str(), "w");
        ASSERT_NE(conf, nullptr);
        // Mixes a comment line, CR LF endings and an equals sign with and without spaces, all of
        // which the reader has to accept.
        std::fprintf(conf, "# the fake\r\nmodule = %s\r\nprovider=Other CSP\r\n",
                     FakeModulePath().c_str());
        std::fclose(conf);
    }
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    CBridge b;
    Bind(library, "Crypt_OpenDevice", &b.OpenDevice);
    Bind(library, "Crypt_CloseDevice", &b.CloseDevice);
    Bind(library, "Crypt_GetErrorMsg", &b.GetErrorMsg);
    CRYP_HANDLE h = 0;
    // The file replaces the provider name, so the usual one is now refused and "Other CSP" is
    // taken.
    EXPECT_EQ(b.OpenDevice(&h, "", kProvider, 1, 0), kP11ProviderMismatch);
    ASSERT_EQ(b.OpenDevice(&h, "", "Other CSP", 1, 0), 0);
    EXPECT_EQ(b.CloseDevice(h), 0);
    {
        FILE* conf = std::fopen((dir + "/CRYP_API.conf").c_str(), "w");
        ASSERT_NE(conf, nullptr);
        std::fprintf(conf, "module=%s\nslot=3\n", FakeModulePath().c_str());
        std::fclose(conf);
    }
    // The library is still loaded, so the changed file must be read again at this open. The module
    // line is good, and the second line makes the whole file invalid.
    EXPECT_EQ(b.OpenDevice(&h, "", kProvider, 1, 0), kP11ConfigInvalid);
    char message[257] = {};
    b.GetErrorMsg(kP11ConfigInvalid, message, 256);
    EXPECT_NE(std::string(message).find("line 2"), std::string::npos) << message;
    std::remove((dir + "/CRYP_API.conf").c_str());
    // With neither file nor variable the open must fail, even though this copy has worked with a
    // module before.
    EXPECT_EQ(b.OpenDevice(&h, "", kProvider, 1, 0), kP11ModuleNotConfigured);
    std::system(("rm -rf '" + dir + "'").c_str());
}
#endif

} // namespace
} // namespace varnotte::softdevice
