// Bad input and faults on a whole token: wrong PINs until lockout, damaged or missing files,
// concurrent wrong PINs (threads, and processes on POSIX), and a PIN change that fails or is
// killed at every file operation.
#include "devicecore/result_codes.h"
#include "softdevice/pin_guard.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

// DefaultOptions sets no provider name, so the tests rely on the options' own default being this
// one; a token opened under another name is not found.
const char kProvider[] = "MIRVO CSP V1.0";
const char kNewPin[] = "24681357";

class TokenFaultTest : public ::testing::Test {
  protected:
    static CProvisionOptions WithRetries(uint32_t retries) {
        CProvisionOptions o = CTempToken::DefaultOptions();
        o.maxRetries = retries;
        return o;
    }

    // Opens the token from its files on each call, so a test sees what is stored and nothing kept
    // from an earlier login. An open that fails returns its own code and costs no try; the
    // unlocked key is dropped.
    int32_t Login(const std::string& pin) {
        CTokenImage image;
        int32_t r = OpenToken(token_->Folder(), kProvider, &image);
        if (r != kOk) {
            return r;
        }
        CSecureBuffer key;
        return LoginToken(token_->Folder(), image, pin, &key);
    }

    // Reads the stored counter without a PIN check, so looking at it does not change it.
    uint32_t TriesLeft() {
        CPinState state;
        EXPECT_EQ(ReadPinState(token_->Folder(), &state), kOk);
        return state.triesLeft;
    }

    void Reset(uint32_t retries) {
        // The old token goes first: its destructor disarms the write fault and deletes its folder
        // before the new one is provisioned.
        token_.reset();
        token_ = std::make_unique<CTempToken>(true, WithRetries(retries));
        ASSERT_EQ(token_->provisionResult, kOk);
    }

    void SetUp() override { Reset(3); }

    std::unique_ptr<CTempToken> token_;
};

TEST_F(TokenFaultTest, WrongPinsCountDownToLockoutAndOnlyProvisioningUnlocks) {
    // With 3 tries, the first two wrong PINs report 2 and 1 left. The third reports the lockout
    // itself rather than a wrong PIN with 0 left.
    EXPECT_EQ(Login("000000"), WrongPinCode(2));
    EXPECT_EQ(Login("000000"), WrongPinCode(1));
    EXPECT_EQ(Login("000000"), kPinLocked);
    EXPECT_EQ(Login(kTestPin), kPinLocked); // the right PIN no longer helps
    EXPECT_EQ(TriesLeft(), 0u);
    CTokenStatus status;
    ASSERT_EQ(ReadTokenStatus(token_->Folder(), &status), kOk);
    EXPECT_TRUE(status.isLocked);

    CProvisionOptions again = WithRetries(3);
    // Lets provisioning write over the locked token; the new one starts with a full counter.
    again.replaceExisting = true;
    ASSERT_EQ(ProvisionToken(token_->Folder(), kTestPin, again), kOk);
    EXPECT_EQ(Login(kTestPin), kOk);
    EXPECT_EQ(TriesLeft(), 3u);
}

TEST_F(TokenFaultTest, RightPinRestoresTheCounter) {
    EXPECT_EQ(Login("000000"), WrongPinCode(2));
    // Seven digits are within the PIN policy, so this wrong PIN counts like the six-digit one.
    EXPECT_EQ(Login("0000000"), WrongPinCode(1));
    EXPECT_EQ(Login(kTestPin), kOk);
    EXPECT_EQ(TriesLeft(), 3u);
    // Counting starts again from 3, so this leaves 2; without the restore it would have used the
    // last try.
    EXPECT_EQ(Login("999999"), WrongPinCode(2));
}

TEST_F(TokenFaultTest, UncountableWrongPinIsNotAFreeTry) {
    // Fails the first file operation of the login. The caller gets the write failure, not a
    // wrong-PIN code, and the stored counter stays at 3.
    SetTokenWriteFault(1, CFaultMode::kFail);
    EXPECT_EQ(Login("000000"), kTokenWriteFailed);
    SetTokenWriteFault(0, CFaultMode::kFail);
    EXPECT_EQ(TriesLeft(), 3u);
    EXPECT_EQ(Login(kTestPin), kOk);
}

// One case of damage: damage is applied to a freshly provisioned token, and expected is the code
// that the open or the first login must give. The name becomes part of the test's name, so it has
// to be unique and made of letters and digits.
struct CDamageRow {
    const char* name;
    std::function<void(const CTempToken&)> damage;
    int32_t expected;
};

void Truncate(const std::string& path, size_t keep) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The smaller size is taken because resize would otherwise pad a short file with zeros instead
    // of leaving it alone.
    bytes.resize(keep < bytes.size() ? keep : bytes.size());
    WriteFileBytes(path, bytes);
}

void Flip(const std::string& path, size_t at) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Changes one bit and keeps the length. The remainder keeps the position inside the file:
    // position 200 in a file of 150 bytes changes byte 50. The file must not be empty.
    bytes[at % bytes.size()] ^= 0x01;
    WriteFileBytes(path, bytes);
}

void Remove(const std::string& path) { std::remove(path.c_str()); }

class TokenDamageTest : public ::testing::TestWithParam<CDamageRow> {};

// The open reads the info and the certificate; the key and the counter are read at the first
// PIN check. Either way the damage has its code, and the whole-token read (status) sees it too.
TEST_P(TokenDamageTest, OpenOrFirstLoginGivesItsCode) {
    CTempToken token(true, CTempToken::DefaultOptions());
    ASSERT_EQ(token.provisionResult, kOk);
    GetParam().damage(token);
    CTokenImage image;
    int32_t r = OpenToken(token.Folder(), kProvider, &image);
    // The login runs only when the open saw nothing wrong, so r holds the first code that a user
    // of the token would meet.
    if (r == kOk) {
        CSecureBuffer key;
        r = LoginToken(token.Folder(), image, kTestPin, &key);
    }
    EXPECT_EQ(r, GetParam().expected);
    // The status read takes no provider name, so a token of another provider is whole to it and
    // has no damage to report.
    if (GetParam().expected != kDeviceNotFound) {
        CTokenStatus status;
        EXPECT_EQ(ReadTokenStatus(token.Folder(), &status), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TokenDamageTest,
    ::testing::ValuesIn(std::vector<CDamageRow>{
        {"KeyTruncated", [](const CTempToken& t1) { Truncate(t1.File(kKeyFile), 40); },
         kTokenDamaged},
        {"KeyEmpty", [](const CTempToken& t2) { Truncate(t2.File(kKeyFile), 0); }, kTokenDamaged},
        {"KeyAltered", [](const CTempToken& t3) { Flip(t3.File(kKeyFile), 60); }, kTokenDamaged},
        {"CertTruncated", [](const CTempToken& t4) { Truncate(t4.File(kCertFile), 100); },
         kTokenDamaged},
        {"CertAltered", [](const CTempToken& t5) { Flip(t5.File(kCertFile), 200); }, kTokenDamaged},
        {"StateTruncated", [](const CTempToken& t6) { Truncate(t6.File(kPinStateFile), 20); },
         kTokenDamaged},
        {"StateAltered", [](const CTempToken& t7) { Flip(t7.File(kPinStateFile), 20); },
         kTokenDamaged},
        {"InfoAltered", [](const CTempToken& t8) { Flip(t8.File(kInfoFile), 20); }, kTokenDamaged},
        {"KeyMissing", [](const CTempToken& t9) { Remove(t9.File(kKeyFile)); }, kTokenIncomplete},
        {"CertMissing", [](const CTempToken& t10) { Remove(t10.File(kCertFile)); },
         kTokenIncomplete},
        {"StateMissing", [](const CTempToken& t11) { Remove(t11.File(kPinStateFile)); },
         kTokenIncomplete},
        {"InfoMissing", [](const CTempToken& t12) { Remove(t12.File(kInfoFile)); },
         kTokenIncomplete},
        {"AllMissing",
         [](const CTempToken& t13) {
             // With no file left there is no token at all, which has a different code from a token
             // that lacks one of its files.
             for (const char* f : {kKeyFile, kCertFile, kPinStateFile, kInfoFile}) {
                 Remove(t13.File(f));
             }
         },
         kTokenMissing},
        {"FolderMissing", [](const CTempToken& t14) { RemoveFolder(t14.Folder()); }, kTokenMissing},
        {"NewerKeyFormat",
         [](const CTempToken& t15) {
             std::vector<uint8_t> bytes = ReadFileBytes(t15.File(kKeyFile));
             // Takes the payload from between the 16 bytes before it and the 32 after it.
             // EncodeRecord then builds a new record around it, so the version number is the only
             // thing wrong with the file.
             std::vector<uint8_t> payload(bytes.begin() + 16, bytes.end() - 32);
             WriteFileBytes(t15.File(kKeyFile), EncodeRecord("KEY1", 3, payload));
         },
         kTokenVersionUnsupported},
        {"KeyOfAnotherToken",
         [](const CTempToken& t16) {
             std::string folder = t16.Folder();
             CTempToken other(true, CTempToken::DefaultOptions());
             WriteFileBytes(JoinPath(folder, kKeyFile), ReadFileBytes(other.File(kKeyFile)));
             // Building the other token pointed the variable at its folder, which is deleted when
             // this function ends, so it is set back.
             SetEnv("VARNOTTE_SOFTDEVICE_DIR", folder);
         },
         kTokenDamaged},
        // A consistent pair from elsewhere would sign and verify as the other token.
        {"CertOfAnotherToken",
         [](const CTempToken& t18) {
             std::string folder = t18.Folder();
             CTempToken other(true, CTempToken::DefaultOptions());
             WriteFileBytes(JoinPath(folder, kCertFile), ReadFileBytes(other.File(kCertFile)));
             SetEnv("VARNOTTE_SOFTDEVICE_DIR", folder);
         },
         kTokenDamaged},
        {"OtherProvider",
         [](const CTempToken& t17) {
             // This token is complete and undamaged. It fails only because the test opens it under
             // kProvider.
             CProvisionOptions o = CTempToken::DefaultOptions();
             o.providerName = "Another CSP";
             o.replaceExisting = true;
             ProvisionToken(t17.Folder(), kTestPin, o);
         },
         kDeviceNotFound},
    }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TokenFaultTest, ConcurrentWrongPinsAreAllCounted) {
    // 4 threads with 3 wrong PINs each use 12 of the 40 tries and stay far from lockout, so each
    // try can be counted. Two threads that read the same counter value and both wrote it back less
    // one would leave more than 28.
    Reset(40);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 3; ++i) {
                Login("000000");
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(TriesLeft(), 40u - 12u);
}

#ifndef _WIN32
TEST_F(TokenFaultTest, TwoProcessesWithWrongPinsAtOnceAreCountedExactly) {
    Reset(40);
    const int perProcess = 6;
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int wrong = 0;
            for (int i = 0; i < perProcess; ++i) {
                int32_t r = Login("000000");
                // Accepts only a wrong-PIN code with 1 to 40 tries left, so a login that failed
                // for another reason, such as a write error, makes the child report failure.
                wrong += r > kWrongPinBase && r <= kWrongPinBase + 40 ? 1 : 0;
            }
            // _exit runs no destructors, so the child does not delete the token folder that the
            // parent and the other child still use.
            _exit(wrong == perProcess ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(TriesLeft(), 40u - 2 * perProcess);
}

TEST_F(TokenFaultTest, PinChangeKilledAtAnyFileOperationLeavesOldOrNewPin) {
    Reset(5);
    bool changed = false;
    // Each round kills the change one file operation later, until a change gets through without
    // reaching the kill. The limit of 100 ends the loop if that never happens, and the check after
    // it then fails.
    for (int killAt = 1; !changed && killAt < 100; ++killAt) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CTokenImage image;
            if (OpenToken(token_->Folder(), kProvider, &image) != kOk) {
                _exit(2);
            }
            // Armed after the fork, so the fault exists only in the child and the parent's own
            // logins and changes run undisturbed.
            SetTokenWriteFault(killAt, CFaultMode::kAbort);
            _exit(ChangeTokenPin(token_->Folder(), image, kTestPin, kNewPin) == kOk ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        int code = WEXITSTATUS(status);
        // 0 is a finished change and 86 a child ended by the fault. The child's own codes 2 and 3,
        // for a failed open or a refused change, fail the test.
        ASSERT_TRUE(code == 0 || code == 86) << "kill at " << killAt << ": " << code;
        // The new PIN is tried only when the old one fails. That failed login costs a try, and the
        // right one after it restores the counter, so 5 tries are left whichever PIN works.
        bool oldWorks = Login(kTestPin) == kOk;
        bool newWorks = !oldWorks && Login(kNewPin) == kOk;
        ASSERT_TRUE(oldWorks || newWorks) << "kill at " << killAt;
        if (newWorks) {
            // Back to the old PIN for the next round, unless the change ran to its end.
            CTokenImage image;
            ASSERT_EQ(OpenToken(token_->Folder(), kProvider, &image), kOk);
            // The new PIN can work although the child was killed, when the kill came after the new
            // files were in place. Such a round changes the PIN back and goes on.
            changed = code == 0;
            if (!changed) {
                ASSERT_EQ(ChangeTokenPin(token_->Folder(), image, kNewPin, kTestPin), kOk);
            }
        }
        EXPECT_EQ(TriesLeft(), 5u);
    }
    EXPECT_TRUE(changed);
}
#endif

TEST_F(TokenFaultTest, PinChangeFailingAtAnyFileOperationKeepsTheOldPin) {
    CTokenImage image;
    ASSERT_EQ(OpenToken(token_->Folder(), kProvider, &image), kOk);
    int failAt = 1;
    for (;; ++failAt) {
        SetTokenWriteFault(failAt, CFaultMode::kFail);
        int32_t r = ChangeTokenPin(token_->Folder(), image, kTestPin, kNewPin);
        int operations = TokenWriteOperations();
        SetTokenWriteFault(0, CFaultMode::kFail);
        if (r == kOk) {
            break;
        }
        ASSERT_EQ(r, kTokenWriteFailed);
        ASSERT_LE(failAt, operations);
        if (Login(kTestPin) != kOk) {
            // Only a failure after the key file's rename (its folder sync, or the counter's
            // write that follows) may have changed the PIN: then the new one works.
            ASSERT_GT(failAt, operations / 2);
            ASSERT_EQ(Login(kNewPin), kOk);
            ASSERT_EQ(ChangeTokenPin(token_->Folder(), image, kNewPin, kTestPin), kOk);
        }
    }
    EXPECT_EQ(Login(kNewPin), kOk);
    EXPECT_EQ(Login(kTestPin), WrongPinCode(2));
}

// No right PIN lies outside the policy, so such a PIN must not cost a try: not at login, not
// as the old PIN of a change, not on a locked token.
TEST_F(TokenFaultTest, PinsOutsideThePolicyAreRefusedBeforeTheCounter) {
    // The last PIN has a zero byte in the middle. Its length of 7 is given because the constructor
    // would otherwise stop at that byte, and the literal is split so that the digits after \0 are
    // not read as part of the escape. Its length is allowed, so it is the zero byte that gets it
    // refused.
    const std::string pins[] = {"", "12345", std::string(17, '1'), std::string(100000, '1'),
                                std::string("123\0"
                                            "456",
                                            7)};
    CTokenImage image;
    ASSERT_EQ(OpenToken(token_->Folder(), kProvider, &image), kOk);
    for (const std::string& pin : pins) {
        EXPECT_EQ(Login(pin), kPinPolicy) << pin.size();
        EXPECT_EQ(ChangeTokenPin(token_->Folder(), image, pin, kNewPin), kPinPolicy) << pin.size();
        EXPECT_EQ(ChangeTokenPin(token_->Folder(), image, kTestPin, pin), kPinPolicy) << pin.size();
        EXPECT_EQ(TriesLeft(), 3u) << pin.size();
    }
    EXPECT_EQ(Login(kTestPin), kOk);
}

TEST_F(TokenFaultTest, PinChangeRefusesPolicyAndWrongOldPin) {
    CTokenImage image;
    ASSERT_EQ(OpenToken(token_->Folder(), kProvider, &image), kOk);
    // The lengths 5 and 17 lie just outside the policy; the 16 characters used below are the
    // longest PIN it takes.
    for (const char* pin : {"", "12345", "12345678901234567"}) {
        EXPECT_EQ(ChangeTokenPin(token_->Folder(), image, kTestPin, pin), kPinPolicy) << pin;
    }
    EXPECT_EQ(TriesLeft(), 3u); // policy is checked before any try
    // A wrong old PIN costs a try just as a wrong login does.
    EXPECT_EQ(ChangeTokenPin(token_->Folder(), image, "000000", kNewPin), WrongPinCode(2));
    EXPECT_EQ(ChangeTokenPin(token_->Folder(), image, kTestPin, "1234567890123456"), kOk);
    EXPECT_EQ(Login("1234567890123456"), kOk);
}

TEST(ProvisionTest, RefusesBadPinsAndOptions) {
    CTempToken token(false);
    CProvisionOptions good = CTempToken::DefaultOptions();
    EXPECT_EQ(ProvisionToken(token.Folder(), "12345", good), kPinPolicy);
    // Each row spoils one option in a fresh copy of the good ones, so a refusal can only come from
    // that option.
    struct {
        const char* name;
        std::function<void(CProvisionOptions*)> change;
    } rows[] = {
        {"NoRetries", [](CProvisionOptions* o) { o->maxRetries = 0; }},
        {"TooManyRetries", [](CProvisionOptions* o) { o->maxRetries = 100; }},
        {"NoIterations", [](CProvisionOptions* o) { o->kdfIterations = 0; }},
        {"NoDays", [](CProvisionOptions* o) { o->validDays = 0; }},
        {"NoProvider", [](CProvisionOptions* o) { o->providerName.clear(); }},
        {"NoSubject", [](CProvisionOptions* o) { o->subjectUtf8.clear(); }},
        {"BadSubject", [](CProvisionOptions* o) { o->subjectUtf8 = "not a name"; }},
    };
    for (const auto& row : rows) {
        CProvisionOptions o = good;
        row.change(&o);
        EXPECT_EQ(ProvisionToken(token.Folder(), kTestPin, o), kInvalidArgument) << row.name;
    }
    CTokenImage image;
    // None of the refused calls may leave files behind: the folder must still count as holding no
    // token.
    EXPECT_EQ(OpenToken(token.Folder(), kProvider, &image), kTokenMissing);
}

TEST(ProvisionTest, StatusShowsTheToken) {
    // The provider, retry limit and validity are set here so that the status is compared with
    // values chosen by the test.
    CProvisionOptions o = CTempToken::DefaultOptions();
    o.providerName = "Test CSP";
    o.maxRetries = 7;
    o.validDays = 2;
    CTempToken token(true, o);
    ASSERT_EQ(token.provisionResult, kOk);
    CTokenStatus s;
    ASSERT_EQ(ReadTokenStatus(token.Folder(), &s), kOk);
    EXPECT_EQ(s.providerName, "Test CSP");
    EXPECT_EQ(s.subjectUtf8, o.subjectUtf8);
    EXPECT_EQ(s.kdfIterations, kTestIterations);
    EXPECT_EQ(s.maxRetries, 7u);
    EXPECT_EQ(s.triesLeft, 7u);
    EXPECT_FALSE(s.isLocked);
    EXPECT_EQ(s.notBefore.size(), 14u);
    // Both dates are text that starts with the year, so comparing them as strings gives their
    // order in time.
    EXPECT_LT(s.notBefore, s.notAfter);
    EXPECT_EQ(s.serialHex.size(), 32u);
    CTokenStatus none;
    EXPECT_EQ(ReadTokenStatus(token.Folder() + "-absent", &none), kTokenMissing);
}

} // namespace
} // namespace varnotte::softdevice::testing
