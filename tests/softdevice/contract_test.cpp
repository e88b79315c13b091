// The device library contract, through the exports only: run against the software device, or
// against another implementation named by VARNOTTE_CONTRACT_CRYP_API and
// VARNOTTE_CONTRACT_DECODECERT, with its PIN in VARNOTTE_CONTRACT_PIN (codes are then only
// checked for being nonzero).
#include "device_library.h"
#include "devicecore/certificate.h"
#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "temp_token.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

// Serves both as the size of the output buffers and as the capacity passed in through the length
// argument.
constexpr int32_t kCapacity = 8192;
const char kProvider[] = "MIRVO CSP V1.0";

// GoogleTest builds a new fixture for each test, so on the software device every test starts with
// its own freshly provisioned token. An external library keeps one token across tests, which is
// why a test that changes its state has to restore it.
class ContractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (CDeviceLibrary::IsExternal()) {
            const char* pin = std::getenv("VARNOTTE_CONTRACT_PIN");
            // Building a std::string from a null pointer is undefined, so an unset variable
            // becomes an empty PIN.
            pin_ = pin != nullptr ? pin : "";
        } else {
            token_ = std::make_unique<CTempToken>();
            // A fatal failure in SetUp keeps the test body from running, so no test works on a
            // token that was not provisioned.
            ASSERT_EQ(token_->provisionResult, kOk);
            pin_ = kTestPin;
        }
    }

    // Exact for our device; another library only has to fail.
    static void ExpectCode(int32_t actual, int32_t ours) {
        // Compares only success against failure. If ours is kInvalidHandle, an external library
        // may return any nonzero code, but 0 fails the test.
        if (CDeviceLibrary::IsExternal() || ours == kOk) {
            EXPECT_EQ(actual != 0, ours != 0) << actual;
        } else {
            EXPECT_EQ(actual, ours);
        }
    }

    // On failure the EXPECT records it and h is still returned. Helpers that return a value can't
    // use ASSERT, which needs a void function.
    CRYP_HANDLE Open() {
        CRYP_HANDLE h = 0;
        EXPECT_EQ(Device().OpenDevice(&h, "", kProvider, 1, 0), 0);
        return h;
    }

    // The caller has to close the handle; the login belongs to this handle and not to others open
    // at the time.
    CRYP_HANDLE OpenAndLogin() {
        CRYP_HANDLE h = Open();
        EXPECT_EQ(Device().Login(h, pin_.c_str()), 0);
        return h;
    }

    // Uses a connection of its own and closes it before returning, so the signature can be checked
    // later on a handle that never logged in.
    std::vector<unsigned char> Sign(const std::string& text) {
        CRYP_HANDLE h = OpenAndLogin();
        std::vector<unsigned char> sig(kCapacity);
        int32_t len = kCapacity;
        EXPECT_EQ(Device().SignData(h, reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int32_t>(text.size()), 6, 0, 0, sig.data(), &len),
                  0);
        // Cuts the buffer to the length reported by the call; zero or less gives an empty vector,
        // which a caller can test for.
        sig.resize(len > 0 ? static_cast<size_t>(len) : 0);
        Device().Logout(h);
        Device().CloseDevice(h);
        return sig;
    }

    std::vector<unsigned char> ReadCert(CRYP_HANDLE h) {
        std::vector<unsigned char> cert(kCapacity);
        int32_t len = kCapacity;
        EXPECT_EQ(Device().ReadCert(h, 2, cert.data(), &len), 0);
        cert.resize(len > 0 ? static_cast<size_t>(len) : 0);
        return cert;
    }

    // Opens a new handle without logging in, so reading the certificate and verifying must both
    // work without a PIN. The code is returned unchecked because callers expect failures as well
    // as success.
    int32_t Verify(const std::vector<unsigned char>& sig, const std::string& text) {
        CRYP_HANDLE h = Open();
        std::vector<unsigned char> cert = ReadCert(h);
        int32_t r = Device().VerifySignedData(h, sig.data(), static_cast<int32_t>(sig.size()), 0,
                                              reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int32_t>(text.size()), cert.data(),
                                              static_cast<int32_t>(cert.size()));
        Device().CloseDevice(h);
        return r;
    }

    // Stays null when an external library is tested; tests use that to skip comparisons with the
    // token's own data.
    std::unique_ptr<CTempToken> token_;
    std::string pin_;
};

TEST_F(ContractTest, OpensOnlyItsProviderAndClosesEachHandleOnce) {
    CRYP_HANDLE h = Open();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Device().CloseDevice(h), 0);
    // The first close ends the handle's validity, so a second one gets the same code as a handle
    // that was never opened.
    ExpectCode(Device().CloseDevice(h), kInvalidHandle);

    CRYP_HANDLE other = 0;
    ExpectCode(Device().OpenDevice(&other, "", "Another CSP", 1, 0), kDeviceNotFound);
}

TEST_F(ContractTest, SignatureVerifiesOverItsBytesOnly) {
    // The literal is split after \xD4 because a hex escape takes every hex digit that follows;
    // joined to "100.00" it would read as \xD4100.
    const std::string text = "0041100000000012345678"
                             "\xB2\xE2\xCA\xD4"
                             "100.00";
    std::vector<unsigned char> sig = Sign(text);
    ASSERT_FALSE(sig.empty());
    EXPECT_EQ(sig[0], 0x30); // DER SEQUENCE
    EXPECT_EQ(Verify(sig, text), 0);
    // One text extends the signed bytes and the next is a prefix of them, so both added and
    // dropped bytes must be noticed.
    ExpectCode(Verify(sig, text + " "), kSignatureMismatch);
    ExpectCode(Verify(sig, "0041100000000012345678"), kSignatureMismatch);

    std::vector<unsigned char> altered = sig;
    // Flipping the lowest bit of the last byte changes a value but no DER tag or length. Any
    // failure code is accepted here.
    altered.back() ^= 0x01;
    EXPECT_NE(Verify(altered, text), 0);
    // With the last byte gone, the outer SEQUENCE length points one byte past the end, so the
    // fault is in the form and not a mismatch.
    std::vector<unsigned char> truncated(sig.begin(), sig.end() - 1);
    ExpectCode(Verify(truncated, text), kSignatureMalformed);
}

TEST_F(ContractTest, EmptyTextIsSignedAsZeroBytes) {
    std::vector<unsigned char> sig = Sign("");
    EXPECT_EQ(Verify(sig, ""), 0);
    ExpectCode(Verify(sig, "x"), kSignatureMismatch);
}

TEST_F(ContractTest, SigningNeedsLoginAlgorithmSixAndRoom) {
    CRYP_HANDLE h = Open();
    const unsigned char data[] = "abc";
    // The 0xEE fill survives three refused calls in a row before it is checked, so a write by any
    // of them shows up in the loop below.
    std::vector<unsigned char> sig(kCapacity, 0xEE);
    int32_t len = kCapacity;
    ExpectCode(Device().SignData(h, data, 3, 6, 0, 0, sig.data(), &len), kNotLoggedIn);
    ASSERT_EQ(Device().Login(h, pin_.c_str()), 0);
    len = kCapacity;
    ExpectCode(Device().SignData(h, data, 3, 5, 0, 0, sig.data(), &len), kAlgorithmUnsupported);
    // 8 bytes is too short for any signature the device makes; the check for more than 8 further
    // down confirms it.
    len = 8;
    ExpectCode(Device().SignData(h, data, 3, 6, 0, 0, sig.data(), &len), kBufferTooSmall);
    for (unsigned char b : sig) {
        ASSERT_EQ(b, 0xEE); // nothing written on failure
    }
    len = kCapacity;
    EXPECT_EQ(Device().SignData(h, data, 3, 6, 0, 0, sig.data(), &len), 0);
    EXPECT_GT(len, 8);
    // A DER SEQUENCE of two INTEGERs with at most 33 content bytes each takes 2 + 2 * (2 + 33) =
    // 72 bytes.
    EXPECT_LE(len, 72);
    Device().Logout(h);
    len = kCapacity;
    // Logout leaves the handle open but takes away the right to sign, hence kNotLoggedIn and not
    // kInvalidHandle.
    ExpectCode(Device().SignData(h, data, 3, 6, 0, 0, sig.data(), &len), kNotLoggedIn);
    Device().CloseDevice(h);
}

TEST_F(ContractTest, ManyConnectionsAtOnceEachWithItsOwnLogin) {
    std::vector<CRYP_HANDLE> handles;
    for (int i = 0; i < 64; ++i) {
        CRYP_HANDLE h = 0;
        ASSERT_EQ(Device().OpenDevice(&h, "", kProvider, 1, 0), 0) << i;
        handles.push_back(h);
    }
    const unsigned char data[] = "abc";
    for (size_t i = 0; i < handles.size(); ++i) {
        unsigned char sig[128];
        int32_t len = sizeof sig;
        // Even handles log in and odd ones don't. Handle 1 tries to sign right after handle 0
        // logged in, so a login shared between connections would let it succeed.
        if (i % 2 == 0) {
            ASSERT_EQ(Device().Login(handles[i], pin_.c_str()), 0);
            EXPECT_EQ(Device().SignData(handles[i], data, 3, 6, 0, 0, sig, &len), 0);
        } else {
            ExpectCode(Device().SignData(handles[i], data, 3, 6, 0, 0, sig, &len), kNotLoggedIn);
        }
    }
    for (CRYP_HANDLE h : handles) {
        // Half of these are still logged in; closing has to work without a Logout first.
        EXPECT_EQ(Device().CloseDevice(h), 0);
    }
}

TEST_F(ContractTest, HandleTableFullIsACode) {
    if (CDeviceLibrary::IsExternal()) {
        GTEST_SKIP() << "the number of connections is the library's own";
    }
    std::vector<CRYP_HANDLE> handles;
    CRYP_HANDLE h = 0;
    int32_t r = 0;
    // The bound of 1000 ends the loop even if the table never fills; r is then 0 and the check
    // below fails instead of the test hanging.
    while ((r = Device().OpenDevice(&h, "", kProvider, 1, 0)) == 0 && handles.size() < 1000) {
        handles.push_back(h);
    }
    EXPECT_EQ(r, kTooManyHandles);
    EXPECT_EQ(handles.size(), 256u);
    for (CRYP_HANDLE each : handles) {
        Device().CloseDevice(each);
    }
    // Opening once more shows that closed handles give their places back.
    ASSERT_EQ(Device().OpenDevice(&h, "", kProvider, 1, 0), 0);
    Device().CloseDevice(h);
}

TEST_F(ContractTest, CallsOnUnknownHandlesFail) {
    const unsigned char data[] = "abc";
    unsigned char buf[256];
    int32_t len = sizeof buf;
    // 0 is what a failed open leaves in h, and the other two values were not handed out by this
    // test.
    for (CRYP_HANDLE h : {0u, 9999u, 0xFFFFFFFFu}) {
        ExpectCode(Device().Login(h, pin_.c_str()), kInvalidHandle);
        ExpectCode(Device().Logout(h), kInvalidHandle);
        // No handle here is logged in, yet kInvalidHandle is expected, so the handle is checked
        // before the login state.
        ExpectCode(Device().ChangePin(h, pin_.c_str(), "654321"), kInvalidHandle);
        len = sizeof buf;
        ExpectCode(Device().SignData(h, data, 3, 6, 0, 0, buf, &len), kInvalidHandle);
        len = sizeof buf;
        ExpectCode(Device().ReadCert(h, 2, buf, &len), kInvalidHandle);
        // buf holds neither a signature nor a certificate, so the handle must be judged before
        // either is parsed.
        ExpectCode(Device().VerifySignedData(h, buf, 8, 0, data, 3, buf, 8), kInvalidHandle);
        ExpectCode(Device().CloseDevice(h), kInvalidHandle);
    }
}

TEST_F(ContractTest, WrongPinFailsWithAMessageAndCorrectPinStillWorks) {
    CRYP_HANDLE h = Open();
    int32_t r = Device().Login(h, "000000-wrong");
    // Checks only for nonzero, since the code for a wrong PIN varies with a count. Its message
    // must exist all the same.
    EXPECT_NE(r, 0);
    char msg[257] = {};
    EXPECT_GT(Device().GetErrorMsg(r, msg, 256), 0);
    EXPECT_EQ(Device().Login(h, pin_.c_str()), 0);
    Device().Logout(h);
    Device().CloseDevice(h);
}

// A null, empty or huge PIN is refused by the PIN policy without a try being spent.
TEST_F(ContractTest, PinsOutsideThePolicyCostNoTry) {
    if (CDeviceLibrary::IsExternal()) {
        GTEST_SKIP() << "the PIN policy and counter are the library's own";
    }
    const std::string huge(100000, '7');
    CRYP_HANDLE h = Open();
    EXPECT_EQ(Device().Login(h, nullptr), kPinPolicy);
    EXPECT_EQ(Device().Login(h, ""), kPinPolicy);
    EXPECT_EQ(Device().Login(h, huge.c_str()), kPinPolicy);
    // ChangePin needs a login, so without this line the calls below would stop at kNotLoggedIn
    // before the PIN policy is reached.
    ASSERT_EQ(Device().Login(h, pin_.c_str()), 0);
    EXPECT_EQ(Device().ChangePin(h, nullptr, "24681357"), kPinPolicy);
    EXPECT_EQ(Device().ChangePin(h, huge.c_str(), "24681357"), kPinPolicy);
    EXPECT_EQ(Device().ChangePin(h, pin_.c_str(), nullptr), kPinPolicy);
    // A wrong old PIN with a new one outside the policy: the new PIN's rule is checked first,
    // so the wrong old PIN is never tried.
    EXPECT_EQ(Device().ChangePin(h, "999999", "12345"), kPinPolicy);
    EXPECT_EQ(Device().ChangePin(h, "999999", "12345678901234567"), kPinPolicy);
    EXPECT_EQ(Device().ChangePin(h, "999999", ""), kPinPolicy);
    EXPECT_EQ(Device().ChangePin(h, "12345", "24681357"), kPinPolicy);
    CTokenStatus status;
    // Reads the counter from the token's folder and not through the exports. One PIN comparison
    // that failed after the login above would leave triesLeft below maxRetries.
    ASSERT_EQ(ReadTokenStatus(token_->Folder(), &status), kOk);
    EXPECT_EQ(status.triesLeft, status.maxRetries);
    Device().Logout(h);
    Device().CloseDevice(h);
}

TEST_F(ContractTest, ReadCertGivesTheSigningCertificateWithinCapacity) {
    CRYP_HANDLE h = Open();
    std::vector<unsigned char> cert = ReadCert(h);
    ASSERT_GT(cert.size(), 100u);
    EXPECT_EQ(cert[0], 0x30);
    if (token_) {
        EXPECT_EQ(std::vector<uint8_t>(cert.begin(), cert.end()), token_->Cert());
    }
    // One byte short of the real size, the closest capacity that must still be refused.
    std::vector<unsigned char> small(cert.size() - 1);
    int32_t len = static_cast<int32_t>(small.size());
    ExpectCode(Device().ReadCert(h, 2, small.data(), &len), kBufferTooSmall);
    len = kCapacity;
    std::vector<unsigned char> buf(kCapacity);
    // Capacity is ample here, so the refusal comes from the kind, 1 instead of 2.
    ExpectCode(Device().ReadCert(h, 1, buf.data(), &len), kCertKindUnsupported);
    Device().CloseDevice(h);
}

TEST_F(ContractTest, CertificateThatIsNotDerIsRefused) {
    std::vector<unsigned char> sig = Sign("abc");
    CRYP_HANDLE h = Open();
    std::vector<unsigned char> cert = ReadCert(h);
    const unsigned char data[] = "abc";
    // The junk does not begin with a SEQUENCE tag, while the cut copy begins correctly but its
    // outer length runs past the end. The signature is genuine, so only the certificate can be at
    // fault.
    std::vector<unsigned char> junk = {'h', 'e', 'l', 'l', 'o', 0x30, 0x82};
    std::vector<unsigned char> cut(cert.begin(), cert.begin() + cert.size() / 2);
    for (const auto& bad : {junk, cut}) {
        ExpectCode(Device().VerifySignedData(h, sig.data(), static_cast<int32_t>(sig.size()), 0,
                                             data, 3, bad.data(), static_cast<int32_t>(bad.size())),
                   kCertNotDer);
    }
    Device().CloseDevice(h);
}

// A signer apart from the device: its own key pair and self-signed certificate.
struct COtherSigner {
    COtherSigner() {
        // The key pair has to exist first, because the certificate is built from both halves. A
        // constructor can't use ASSERT, so failures are recorded with EXPECT.
        EXPECT_EQ(GenerateKeyPair(&privateKey, &publicKey), kOk);
        CCertificateRequest request;
        request.subjectUtf8 = "CN=Other signer";
        request.serial = {0x2A};
        request.notBefore = 1700000000;
        request.notAfter = 1900000000;
        EXPECT_EQ(BuildSelfSignedCertificate(request, privateKey, publicKey, &cert), kOk);
    }
    std::vector<unsigned char> Sign(const std::string& text) const {
        std::vector<uint8_t> sig;
        // Calls the devicecore function directly, without a handle or login, so the device takes
        // no part in making this signature.
        EXPECT_EQ(SignData(privateKey, publicKey, reinterpret_cast<const uint8_t*>(text.data()),
                           text.size(), &sig),
                  kOk);
        return sig;
    }
    CSecureBuffer privateKey;
    std::vector<uint8_t> publicKey;
    std::vector<uint8_t> cert;
};

// Unlike the fixture's Verify, takes an open handle and the caller's certificate, so many checks
// can run on one connection and with a foreign certificate.
int32_t VerifyOn(CRYP_HANDLE h, const std::vector<unsigned char>& sig, const std::string& text,
                 const std::vector<unsigned char>& cert) {
    return Device().VerifySignedData(h, sig.data(), static_cast<int32_t>(sig.size()), 0,
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int32_t>(text.size()), cert.data(),
                                     static_cast<int32_t>(cert.size()));
}

// Each verification reads the certificate it is given, whatever came before it: the same
// certificate again, another one, or one that differs from the last only at its end.
TEST_F(ContractTest, EachVerificationUsesTheCertificateItIsGiven) {
    const std::string text = "abc";
    std::vector<unsigned char> ownSig = Sign(text);
    CRYP_HANDLE h = Open();
    std::vector<unsigned char> ownCert = ReadCert(h);
    COtherSigner other;
    std::vector<unsigned char> otherSig = other.Sign(text);
    // The two variants differ from ownCert only at the end: one lacks its last byte, the other has
    // a zero added. Comparing only a leading part would take them for the same certificate.
    std::vector<unsigned char> cutCert(ownCert.begin(), ownCert.end() - 1);
    std::vector<unsigned char> longerCert = ownCert;
    longerCert.push_back(0);
    // Holds references, so the vectors above must outlive the steps and stay unchanged.
    struct CStep {
        const std::vector<unsigned char>& sig;
        const std::vector<unsigned char>& cert;
        int32_t expected;
    };
    // The order matters. The third row repeats ownSig right after it passed with ownCert, so a
    // result or key kept from the previous row would give kOk instead of kSignatureMismatch. Valid
    // rows follow refused ones to show that a failure leaves nothing behind either.
    const CStep steps[] = {
        {ownSig, ownCert, kOk},
        {ownSig, ownCert, kOk},
        {ownSig, other.cert, kSignatureMismatch},
        {otherSig, other.cert, kOk},
        {otherSig, ownCert, kSignatureMismatch},
        {ownSig, cutCert, kCertNotDer},
        {ownSig, ownCert, kOk},
        {ownSig, longerCert, kCertNotDer},
        {otherSig, other.cert, kOk},
        {ownSig, ownCert, kOk},
    };
    int i = 0;
    for (const CStep& step : steps) {
        SCOPED_TRACE(i++);
        ExpectCode(VerifyOn(h, step.sig, text, step.cert), step.expected);
    }
    Device().CloseDevice(h);
}

TEST_F(ContractTest, ConcurrentVerificationsWithTwoCertificatesEachGetTheirOwnVerdict) {
    const std::string text = "abc";
    std::vector<unsigned char> ownSig = Sign(text);
    CRYP_HANDLE probe = Open();
    std::vector<unsigned char> ownCert = ReadCert(probe);
    Device().CloseDevice(probe);
    COtherSigner other;
    std::vector<unsigned char> otherSig = other.Sign(text);
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop variable changes while threads start; the rest
        // is shared by reference and only read, apart from the atomic counter.
        pool.emplace_back([&, t] {
            CRYP_HANDLE h = 0;
            if (Device().OpenDevice(&h, "", kProvider, 1, 0) != 0) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 40; ++i) {
                // Threads start on different rows, so the certificates interleave.
                switch ((i + t) % 3) {
                case 0:
                    // The comparison adds 1 for an unexpected verdict and 0 otherwise. The default
                    // case turns it round, since there success is the wrong verdict.
                    wrong += VerifyOn(h, ownSig, text, ownCert) != 0;
                    break;
                case 1:
                    wrong += VerifyOn(h, otherSig, text, other.cert) != 0;
                    break;
                default:
                    wrong += VerifyOn(h, ownSig, text, other.cert) == 0;
                    break;
                }
            }
            Device().CloseDevice(h);
        });
    }
    for (std::thread& t : pool) {
        // All threads must finish before wrong is read and before the locals they refer to go out
        // of scope.
        t.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ContractTest, PinChangeNeedsLoginPolicyAndOldPin) {
    CRYP_HANDLE h = Open();
    ExpectCode(Device().ChangePin(h, pin_.c_str(), "654321"), kNotLoggedIn);
    ASSERT_EQ(Device().Login(h, pin_.c_str()), 0);
    // 5 and 17 characters are refused although the old PIN is right, while the 6 of "654321" are
    // accepted further down.
    ExpectCode(Device().ChangePin(h, pin_.c_str(), "12345"), kPinPolicy);
    ExpectCode(Device().ChangePin(h, pin_.c_str(), "12345678901234567"), kPinPolicy);
    EXPECT_NE(Device().ChangePin(h, "999999", "654321"), 0);
    ASSERT_EQ(Device().ChangePin(h, pin_.c_str(), "654321"), 0);
    Device().Logout(h);
    Device().CloseDevice(h);

    // A new connection shows that the change is kept by the token and not just by the handle that
    // made it.
    h = Open();
    EXPECT_NE(Device().Login(h, pin_.c_str()), 0);
    ASSERT_EQ(Device().Login(h, "654321"), 0);
    ASSERT_EQ(Device().ChangePin(h, "654321", pin_.c_str()), 0); // leave the token as found
    Device().Logout(h);
    Device().CloseDevice(h);
}

struct CBase64Row {
    const char* name;
    // A std::string, since one row contains a zero byte that would end a C string.
    std::string bytes;
    const char* text;
};

class ContractBase64Test : public ::testing::TestWithParam<CBase64Row> {};

TEST_P(ContractBase64Test, EncodesOnOneLineAndDecodesBack) {
    const CBase64Row& row = GetParam();
    char text[64];
    std::memset(text, 0x55, sizeof text);
    int32_t len = sizeof text;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(row.bytes.data());
    ASSERT_EQ(
        Device().BinaryToBase64String(data, static_cast<int32_t>(row.bytes.size()), 64, text, &len),
        0);
    EXPECT_STREQ(text, row.text);
    // The length returned leaves out the terminating zero, though the capacity must have room for
    // it.
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(row.text)));

    unsigned char out[64];
    int32_t outLen = sizeof out;
    ASSERT_EQ(Device().Base64StringToBinary(row.text, static_cast<int32_t>(std::strlen(row.text)),
                                            out, &outLen),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(outLen)), row.bytes);
}

// The last row packs FB EF BE into four groups of 111110, each 62 and so '+'. In HighBytes, FF FE
// 00 gives 63, 63, 56, 0, "//4A", and the lone 81 gives 32 and 16, "gQ==".
INSTANTIATE_TEST_SUITE_P(Rfc4648, ContractBase64Test,
                         ::testing::ValuesIn(std::vector<CBase64Row>{
                             {"Empty", "", ""},
                             {"OneByte", "f", "Zg=="},
                             {"TwoBytes", "fo", "Zm8="},
                             {"ThreeBytes", "foo", "Zm9v"},
                             {"SixBytes", "foobar", "Zm9vYmFy"},
                             {"HighBytes", std::string("\xFF\xFE\x00\x81", 4), "//4AgQ=="},
                             {"PlusAndSlash", std::string("\xFB\xEF\xBE", 3), "++++"},
                         }),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContractTest, Base64BuffersAtCapacity) {
    const unsigned char data[] = {'f', 'o', 'o', 'b', 'a', 'r'}; // "Zm9vYmFy", 8 chars
    char text[16];
    std::memset(text, 0x55, sizeof text);
    int32_t len = 8; // no room for the terminating zero
    ExpectCode(Device().BinaryToBase64String(data, 6, 64, text, &len), kBufferTooSmall);
    EXPECT_EQ(text[0], 0x55);
    // Eight characters and the zero fill exactly 9 bytes, so text[9] is the first that must stay
    // untouched.
    len = 9;
    EXPECT_EQ(Device().BinaryToBase64String(data, 6, 64, text, &len), 0);
    EXPECT_STREQ(text, "Zm9vYmFy");
    EXPECT_EQ(text[9], 0x55);

    unsigned char out[8];
    std::memset(out, 0x55, sizeof out);
    // The decoder writes bytes without a terminator: six are needed, so 5 is refused and 6 is
    // enough.
    int32_t outLen = 5;
    ExpectCode(Device().Base64StringToBinary("Zm9vYmFy", 8, out, &outLen), kBufferTooSmall);
    EXPECT_EQ(out[0], 0x55);
    outLen = 6;
    EXPECT_EQ(Device().Base64StringToBinary("Zm9vYmFy", 8, out, &outLen), 0);
    EXPECT_EQ(outLen, 6);
    EXPECT_EQ(out[6], 0x55);
}

TEST_F(ContractTest, ErrorMessagesHonourTheCapacity) {
    CRYP_HANDLE h = 0;
    // A failed open supplies a code that the library under test really uses, whatever its
    // numbering.
    int32_t code = Device().OpenDevice(&h, "", "Another CSP", 1, 0);
    ASSERT_NE(code, 0);
    char msg[300];
    std::memset(msg, 0x55, sizeof msg);
    int32_t n = Device().GetErrorMsg(code, msg, 256);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 256);
    char small[4];
    std::memset(small, 0x55, sizeof small);
    // small[3] lies just past the stated capacity and acts as a guard. The count may be 0 if no
    // whole character fits.
    int32_t m = Device().GetErrorMsg(code, small, 3);
    EXPECT_LE(m, 3);
    EXPECT_EQ(small[3], 0x55);
    EXPECT_EQ(Device().GetErrorMsg(123456789, msg, 256), 0);
}

} // namespace
} // namespace varnotte::softdevice::testing
