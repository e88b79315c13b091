// A CA-issued certificate on the software token, below the tool: the request's parts, the
// import's refusals, and an import failing at every file operation, after which the token
// opens whole (the old certificate or the new one, bound to its key) and signs with the PIN.
#include "devicecore/certificate.h"
#include "devicecore/certification_request.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "softdevice/ca_certificate.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

// A certificate for the public key info, signed by a key of its own (a stand-in CA).
std::vector<uint8_t> IssueFor(const std::vector<uint8_t>& publicKeyInfo, int64_t notAfter) {
    // The CA key lives for this one call: a test gets the certificate and has no way to sign a
    // second one with the same key.
    CSecureBuffer caKey;
    std::vector<uint8_t> caPublic;
    EXPECT_EQ(GenerateKeyPairFor(CKeyAlgorithm::kP256, &caKey, &caPublic), kOk);
    CCertificateRequest request;
    request.subjectUtf8 = "CN=Stand-in CA";
    request.serial = {0x21};
    // Ten days before the end: an end one day ahead gives a certificate that began nine days ago
    // and is valid now, an end a minute ago gives one that has just expired.
    request.notBefore = notAfter - 86400 * 10;
    request.notAfter = notAfter;
    std::vector<uint8_t> der;
    // The builder takes the key info and the signer apart. The certificate therefore carries the
    // caller's public key while the signature comes from caKey, which is what sets it apart from a
    // self-signed one.
    EXPECT_EQ(BuildSelfSignedCertificate(
                  request, publicKeyInfo, EcdsaWithSha256Algorithm(),
                  [&](const std::vector<uint8_t>& tbs, std::vector<uint8_t>* signature) {
                      return SignDataFor(CKeyAlgorithm::kP256, caKey, caPublic, tbs.data(),
                                         tbs.size(), signature);
                  },
                  &der),
              kOk);
    return der;
}

std::vector<uint8_t> KeyInfoOf(const std::vector<uint8_t>& cert) {
    CCertificateParts parts;
    EXPECT_EQ(ReadCertificateParts(cert, &parts), kOk);
    return parts.publicKeyInfo;
}

// Logs in and signs: what a token must still do after any import.
int32_t SignsWithPin(const std::string& folder) {
    // Each step runs only if the one before gave kOk, so the result is the code of the first step
    // that failed. The image is read from the folder again, which shows what an import left on
    // disk and not what the caller holds in memory.
    CTokenImage image;
    int32_t r = LoadToken(folder, &image);
    CSecureBuffer key;
    std::vector<uint8_t> publicKey;
    if (r == kOk) {
        r = TokenPublicKey(image, &publicKey);
    }
    if (r == kOk) {
        r = LoginToken(folder, image, kTestPin, &key);
    }
    std::vector<uint8_t> signature;
    const uint8_t text[] = "text";
    return r == kOk ? SignDataFor(image.algorithm, key, publicKey, text, 4, &signature) : r;
}

TEST(CaCertificateTest, PartsOfTheTokensCertificateAndARequestOfThem) {
    CTempToken token;
    CCertificateParts parts;
    ASSERT_EQ(ReadCertificateParts(token.Cert(), &parts), kOk);
    EXPECT_TRUE(parts.hasKeyUsage);
    EXPECT_TRUE(parts.allowsDigitalSignature);
    std::vector<uint8_t> name;
    ASSERT_TRUE(EncodeSubjectName(CTempToken::DefaultOptions().subjectUtf8, &name));
    EXPECT_EQ(parts.subjectName, name);
    // A text without an equals sign names no attribute and is refused.
    EXPECT_FALSE(EncodeSubjectName("no name", &name));
    // One byte short, the outer DER length runs past the end of the data.
    std::vector<uint8_t> cut(token.Cert().begin(), token.Cert().end() - 1);
    EXPECT_EQ(ReadCertificateParts(cut, &parts), kCertNotDer);

    std::vector<uint8_t> request;
    ASSERT_EQ(MakeTokenCertificationRequest(token.Folder(), kTestPin, "", &request), kOk);
    // The request holds the certificate's key info as it stands, byte for byte.
    const std::vector<uint8_t> info = KeyInfoOf(token.Cert());
    EXPECT_NE(std::search(request.begin(), request.end(), info.begin(), info.end()), request.end());
    // The first wrong PIN on a fresh token: the code tells the tries left, one fewer than the
    // maximum.
    EXPECT_EQ(MakeTokenCertificationRequest(token.Folder(), "000000", "", &request),
              WrongPinCode(CTempToken::DefaultOptions().maxRetries - 1));
    // The PIN is right here, so the refusal is for the subject, an attribute with no value.
    EXPECT_EQ(MakeTokenCertificationRequest(token.Folder(), kTestPin, "CN=", &request),
              kInvalidArgument);
}

TEST(CaCertificateTest, RefusalsLeaveTheTokenAsItWas) {
    CTempToken token;
    CTempToken other;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The first two rows are wrong in one way each, so the code shows which check refused: the
    // certificate for another key is in date, and the expired one has the token's own key. The
    // last is an empty SEQUENCE, well-formed DER with no certificate in it.
    struct {
        const char* name;
        std::vector<uint8_t> cert;
        int32_t expected;
    } rows[] = {
        {"another key", IssueFor(KeyInfoOf(other.Cert()), now + 86400), kCertKeyMismatch},
        {"expired", IssueFor(KeyInfoOf(token.Cert()), now - 60), kCertExpired},
        {"no certificate", {0x30, 0x00}, kCertNotDer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The check without a PIN and the import with the right one must give the same code.
        EXPECT_EQ(CheckTokenCertificate(token.Folder(), row.cert), row.expected);
        std::string aside;
        EXPECT_EQ(ImportTokenCertificate(token.Folder(), kTestPin, row.cert, "", &aside),
                  row.expected);
        CTokenImage image;
        ASSERT_EQ(LoadToken(token.Folder(), &image), kOk);
        EXPECT_EQ(image.cert, token.Cert());
    }
}

TEST(CaCertificateTest, ImportFailingAtAnyFileOperationLeavesAWholeToken) {
    CTempToken token;
    const std::vector<uint8_t> issued =
        IssueFor(KeyInfoOf(token.Cert()), static_cast<int64_t>(std::time(nullptr)) + 86400);
    // Each pass moves the fault one file operation further, on the same token, so a pass starts
    // from what the failed one before it left. The loop ends when an import succeeds, or when it
    // fails with the new certificate already in place.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        SetTokenWriteFault(failAt, CFaultMode::kFail);
        std::string aside;
        int32_t r = ImportTokenCertificate(token.Folder(), kTestPin, issued,
                                           "-----BEGIN CERTIFICATE-----\n", &aside);
        // Disarmed before the checks: a fault the import did not reach would otherwise strike
        // while the token is loaded or signs.
        SetTokenWriteFault(0, CFaultMode::kFail);
        CTokenImage image;
        ASSERT_EQ(LoadToken(token.Folder(), &image), kOk);
        ASSERT_EQ(SignsWithPin(token.Folder()), kOk);
        if (r == kOk) {
            EXPECT_EQ(image.cert, issued);
            std::vector<CReplacedCert> replaced;
            ASSERT_EQ(ReadReplacedCerts(token.Folder(), image.cert, &replaced), kOk);
            // Exactly one, the certificate the token began with: the failed passes before must not
            // have added entries of their own.
            ASSERT_EQ(replaced.size(), 1u);
            EXPECT_EQ(replaced[0].cert, token.Cert());
            break;
        }
        ASSERT_EQ(r, kTokenWriteFailed);
        // A bound, so that an import that never succeeds ends the test instead of looping for
        // ever.
        ASSERT_LT(failAt, 200);
        if (image.cert == issued) {
            break; // only the chain, written after the swap, failed
        }
        EXPECT_EQ(image.cert, token.Cert());
    }
}

} // namespace
} // namespace varnotte::softdevice::testing
