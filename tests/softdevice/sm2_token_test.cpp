// An SM2 token through the device library's exports: signing with constant 6, verification
// from the certificate, items, the algorithm in the token, and P-256 and SM2 tokens that never
// accept each other's signatures.
#include "device_library.h"
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

constexpr int32_t kCapacity = 8192;
const char kProvider[] = "MIRVO CSP V1.0";

// Only the algorithm departs from the shared defaults, so the P-256 and SM2 tokens of a test have
// the same subject, provider and retry limit.
CProvisionOptions WithAlgorithm(CKeyAlgorithm algorithm) {
    CProvisionOptions options = CTempToken::DefaultOptions();
    options.algorithm = algorithm;
    return options;
}

// Points the variable at folder first, because the CTempToken built last has left it naming its
// own. The EXPECT checks do not stop the function, so after a failed call it still logs out and
// closes the handle, and the caller may get an empty signature.
std::vector<unsigned char> Sign(const std::string& folder, const std::string& text) {
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", folder);
    CRYP_HANDLE h = 0;
    EXPECT_EQ(Device().OpenDevice(&h, "", kProvider, 1, 0), 0);
    EXPECT_EQ(Device().Login(h, kTestPin), 0);
    std::vector<unsigned char> sig(kCapacity);
    int32_t len = kCapacity;
    EXPECT_EQ(Device().SignData(h, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int32_t>(text.size()), 6, 0, 0, sig.data(), &len),
              0);
    // len now holds the signature's length; zero or less gives an empty vector, where a cast
    // negative number would ask for a huge size.
    sig.resize(len > 0 ? static_cast<size_t>(len) : 0);
    Device().Logout(h);
    Device().CloseDevice(h);
    return sig;
}

// Verification as the module does it: the certificate read from the token named by folder.
int32_t Verify(const std::string& folder, const std::vector<unsigned char>& sig,
               const std::string& text) {
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", folder);
    CRYP_HANDLE h = 0;
    // No login here: verifying needs only the certificate, which is read without the PIN.
    int32_t r = Device().OpenDevice(&h, "", kProvider, 1, 0);
    if (r != 0) {
        return r;
    }
    std::vector<unsigned char> cert(kCapacity);
    int32_t certLen = kCapacity;
    r = Device().ReadCert(h, 2, cert.data(), &certLen);
    if (r == 0) {
        r = Device().VerifySignedData(h, sig.data(), static_cast<int32_t>(sig.size()), 0,
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int32_t>(text.size()), cert.data(), certLen);
    }
    Device().CloseDevice(h);
    return r;
}

std::string CertItem(const std::vector<uint8_t>& cert, int32_t item) {
    // The vector starts as zeros, so text shorter than the buffer is terminated even when the call
    // writes no end mark; the returned string stops at the first zero byte.
    std::vector<char> text(kCapacity);
    int32_t len = kCapacity;
    int32_t reserved = 0;
    EXPECT_EQ(Device().CertInfo(static_cast<int32_t>(cert.size()), cert.data(), item, &reserved,
                                &len, text.data()),
              0)
        << item;
    return text.data();
}

class Sm2TokenTest : public ::testing::Test {
  protected:
    // The members are built before SetUp and only store their results, so a failed provisioning is
    // first reported here. Skipping also keeps the test body from running.
    void SetUp() override {
        if (CDeviceLibrary::IsExternal()) {
            GTEST_SKIP() << "our token format";
        }
        ASSERT_EQ(p256_.provisionResult, kOk);
        ASSERT_EQ(sm2_.provisionResult, kOk);
    }
    // Built in this order, so the variable names the SM2 folder when a test starts.
    CTempToken p256_{true, WithAlgorithm(CKeyAlgorithm::kP256)};
    CTempToken sm2_{true, WithAlgorithm(CKeyAlgorithm::kSm2)};
};

TEST_F(Sm2TokenTest, SignsWithSixAndVerifiesFromItsCertificate) {
    CTokenStatus status;
    ASSERT_EQ(ReadTokenStatus(sm2_.Folder(), &status), kOk);
    EXPECT_EQ(status.algorithm, CKeyAlgorithm::kSm2);
    EXPECT_EQ(status.triesLeft, status.maxRetries);

    // The literal is split because a hex escape takes every hex digit after it: unsplit, \xD4
    // would run on into the 100.
    const std::string text = "0041100000000012345678\xB2\xE2\xCA\xD4"
                             "100.00";
    std::vector<unsigned char> sig = Sign(sm2_.Folder(), text);
    ASSERT_FALSE(sig.empty());
    EXPECT_EQ(sig[0], 0x30);
    EXPECT_EQ(Verify(sm2_.Folder(), sig, text), 0);
    EXPECT_EQ(Verify(sm2_.Folder(), sig, text + " "), kSignatureMismatch);
    EXPECT_EQ(Verify(sm2_.Folder(), Sign(sm2_.Folder(), ""), ""), 0);

    // The certificate's items read as for any other token.
    EXPECT_EQ(CertItem(sm2_.Cert(), 71), Base64Encode(sm2_.Cert().data(), sm2_.Cert().size()));
    EXPECT_EQ(CertItem(sm2_.Cert(), 25), CTempToken::DefaultOptions().subjectUtf8);
    EXPECT_EQ(CertItem(sm2_.Cert(), 21).size(), 32u);
}

TEST_F(Sm2TokenTest, P256AndSm2NeverAcceptEachOthersSignatures) {
    const std::string text = "the same sign text";
    std::vector<unsigned char> p256Sig = Sign(p256_.Folder(), text);
    std::vector<unsigned char> sm2Sig = Sign(sm2_.Folder(), text);
    // The matching pairs go first, so the mismatches below cannot come from a signature that was
    // bad to begin with. The crossed ones must give the mismatch code itself, not some other
    // error.
    EXPECT_EQ(Verify(p256_.Folder(), p256Sig, text), 0);
    EXPECT_EQ(Verify(sm2_.Folder(), sm2Sig, text), 0);
    EXPECT_EQ(Verify(sm2_.Folder(), p256Sig, text), kSignatureMismatch);
    EXPECT_EQ(Verify(p256_.Folder(), sm2Sig, text), kSignatureMismatch);
}

// Writes the fields in the order provider, kind, algorithm. It takes plain numbers, so a test can
// claim an algorithm that the certificate does not have.
std::vector<uint8_t> InfoPayload(uint32_t kind, uint32_t algorithm) {
    CByteWriter w;
    w.Text(kProvider);
    w.U32(kind);
    w.U32(algorithm);
    return w.Result();
}

// The info file's algorithm must be the certificate's: a token that claims the other one is
// damaged, for opening and for its status alike.
TEST_F(Sm2TokenTest, AlgorithmOtherThanTheCertificatesIsDamage) {
    struct Row {
        const CTempToken* token;
        uint32_t claimed;
    };
    const Row rows[] = {
        {&sm2_, static_cast<uint32_t>(CKeyAlgorithm::kP256)},
        {&p256_, static_cast<uint32_t>(CKeyAlgorithm::kSm2)},
    };
    for (const Row& row : rows) {
        // EncodeRecord wraps the false claim in a well-formed record, so the damage lies in the
        // claim and not in a broken file.
        WriteFileBytes(row.token->File(kInfoFile),
                       EncodeRecord("INFO", kTokenFormatVersion, InfoPayload(1, row.claimed)));
        CTokenImage image;
        EXPECT_EQ(OpenToken(row.token->Folder(), kProvider, &image), kTokenDamaged) << row.claimed;
        CTokenStatus status;
        EXPECT_EQ(ReadTokenStatus(row.token->Folder(), &status), kTokenDamaged) << row.claimed;
    }
}

// A version 1 token holds no algorithm and is P-256: an SM2 certificate in one is damage.
TEST_F(Sm2TokenTest, VersionOneTokenWithSm2CertificateIsDamaged) {
    // The version 1 payload ends after the provider name. The certificate file stays as
    // provisioned; only the info file is replaced.
    CByteWriter info;
    info.Text(kProvider);
    WriteFileBytes(sm2_.File(kInfoFile), EncodeRecord("INFO", 1, info.Result()));
    CTokenImage image;
    EXPECT_EQ(OpenToken(sm2_.Folder(), kProvider, &image), kTokenDamaged);
}

// A century of validity ends past 2038 on the 32-bit Windows build too (its time_t wraps there).
TEST(CertificateValidity, LongValidityEndsInTheRightCentury) {
    for (CKeyAlgorithm algorithm : {CKeyAlgorithm::kP256, CKeyAlgorithm::kSm2}) {
        CProvisionOptions options = WithAlgorithm(algorithm);
        // 36500 days fall 24 days short of the century from 1 January 2025, so that start ends in
        // December 2124, 99 years on by the year numbers. The check below therefore asks for at
        // least 99, not 100.
        options.validDays = 36500;
        CTempToken token(true, options);
        ASSERT_EQ(token.provisionResult, kOk);
        CTokenStatus status;
        ASSERT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
        const std::string start = status.notBefore.substr(0, 4);
        const std::string end = status.notAfter.substr(0, 4);
        ASSERT_EQ(end.size(), 4u) << status.notAfter;
        EXPECT_GE(std::stoi(end) - std::stoi(start), 99)
            << KeyAlgorithmName(algorithm) << " " << status.notAfter;
    }
}

TEST_F(Sm2TokenTest, VerifyOnlySm2TokenVerifiesAndCannotSign) {
    const std::string text = "verified elsewhere";
    std::vector<unsigned char> sig = Sign(sm2_.Folder(), text);
    CTempToken verifier(false);
    // The image gets no key, and the PIN state written with it is a default one.
    CTokenImage written;
    written.provider = kProvider;
    written.kind = CTokenKind::kVerifyOnly;
    written.algorithm = CKeyAlgorithm::kSm2;
    written.cert = sm2_.Cert();
    ASSERT_EQ(WriteToken(verifier.Folder(), written, CPinState{}), kOk);
    EXPECT_EQ(Verify(verifier.Folder(), sig, text), 0);
    EXPECT_EQ(Verify(verifier.Folder(), sig, text + "!"), kSignatureMismatch);
    CRYP_HANDLE h = 0;
    // The last Verify left the variable on the verifier's folder, so this opens that token. The
    // login must be refused for the token's kind, not counted as a wrong PIN.
    ASSERT_EQ(Device().OpenDevice(&h, "", kProvider, 1, 0), 0);
    EXPECT_EQ(Device().Login(h, kTestPin), kVerifyOnlyToken);
    Device().CloseDevice(h);
}

} // namespace
} // namespace varnotte::softdevice::testing
