// Tokens written by an earlier build, checked in with a signature each made then: they must
// keep opening, checking the PIN and signing, and what they signed then and sign now must
// verify with ours and with OpenSSL's own verification of the certificate's key.
// Regenerating them (only when the format changes on purpose):
//   VARNOTTE_WRITE_FIXTURES=tests/softdevice/fixtures test_softdevice_token_fixtures
//       --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Write*'
#include "devicecore/certificate.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/public_key.h"
#include "devicecore/result_codes.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

namespace fs = std::filesystem;

const char kProvider[] = "MIRVO CSP V1.0";
const char kMessage[] = "Invoice 2027-0001, total 1234.56";
const char kSm2Id[] = "1234567812345678";

struct CFixture {
    const char* name;
    CKeyAlgorithm algorithm;
    bool isVerifyOnly;
    const char* signatureOf; // the fixture whose stored signature its certificate checks
};

const CFixture kFixtures[] = {
    {"p256", CKeyAlgorithm::kP256, false, "p256"},
    {"sm2", CKeyAlgorithm::kSm2, false, "sm2"},
    // Every record at version 1, the info file holding the provider alone.
    {"p256-v1", CKeyAlgorithm::kP256, false, "p256-v1"},
    // The p256 fixture's certificate alone.
    {"verify-only", CKeyAlgorithm::kP256, true, "p256"},
};

fs::path FixtureRoot() { return fs::path(VARNOTTE_SOURCE_DIR) / "tests/softdevice/fixtures"; }

std::vector<uint8_t> MessageBytes() {
    return std::vector<uint8_t>(kMessage, kMessage + sizeof kMessage - 1);
}

// A private copy with the modes a token folder must have.
void CopyFixture(const std::string& name, const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(FixtureRoot() / name)) {
        fs::path to = fs::path(folder) / entry.path().filename();
        fs::copy_file(entry.path(), to);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::permissions(folder, fs::perms::owner_all);
}

// OpenSSL's verdict on a DER signature over the message by the certificate's key.
bool OpenSslVerifies(const std::vector<uint8_t>& cert, CKeyAlgorithm algorithm,
                     const std::vector<uint8_t>& signature) {
    const unsigned char* p = cert.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    EVP_PKEY* key = x509 != nullptr ? X509_get0_pubkey(x509) : nullptr;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool sm2 = algorithm == CKeyAlgorithm::kSm2;
    bool ok = false;
    if (key != nullptr && md != nullptr) {
        if (sm2) {
            pctx = EVP_PKEY_CTX_new(key, nullptr);
            EVP_PKEY_CTX_set1_id(pctx, kSm2Id, sizeof kSm2Id - 1);
            EVP_MD_CTX_set_pkey_ctx(md, pctx);
        }
        std::vector<uint8_t> message = MessageBytes();
        ok = EVP_DigestVerifyInit(md, nullptr, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, key) == 1 &&
             EVP_DigestVerify(md, signature.data(), signature.size(), message.data(),
                              message.size()) == 1;
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    X509_free(x509);
    return ok;
}

int32_t OurVerdict(const std::vector<uint8_t>& cert, const std::vector<uint8_t>& signature) {
    CPublicKey key;
    int32_t r = CertificatePublicKey(cert.data(), cert.size(), &key);
    std::vector<uint8_t> message = MessageBytes();
    return r == kOk ? key.Verify(signature.data(), signature.size(), message.data(), message.size())
                    : r;
}

class TokenFixtureTest : public ::testing::TestWithParam<CFixture> {};

TEST_P(TokenFixtureTest, OpensChecksPinSignsAndVerifies) {
    const CFixture& f = GetParam();
    CTempToken token(false);
    const std::string& folder = token.Folder();
    CopyFixture(f.name, folder);
    CTokenImage image;
    ASSERT_EQ(OpenToken(folder, kProvider, &image), kOk);
    EXPECT_EQ(image.algorithm, f.algorithm);
    EXPECT_EQ(image.kind, f.isVerifyOnly ? CTokenKind::kVerifyOnly : CTokenKind::kSigning);

    std::vector<uint8_t> stored =
        ReadFileBytes((FixtureRoot() / (std::string(f.signatureOf) + ".sig")).string());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(OurVerdict(image.cert, stored), kOk);
    EXPECT_TRUE(OpenSslVerifies(image.cert, f.algorithm, stored));

    CSecureBuffer key;
    if (f.isVerifyOnly) {
        EXPECT_EQ(LoginToken(folder, image, kTestPin, &key), kVerifyOnlyToken);
        return;
    }
    EXPECT_EQ(LoginToken(folder, image, "654321", &key), kWrongPinBase + 4);
    ASSERT_EQ(LoginToken(folder, image, kTestPin, &key), kOk);
    std::vector<uint8_t> publicKey;
    ASSERT_EQ(TokenPublicKey(image, &publicKey), kOk);
    std::vector<uint8_t> message = MessageBytes();
    std::vector<uint8_t> fresh;
    ASSERT_EQ(SignDataFor(image.algorithm, key, publicKey, message.data(), message.size(), &fresh),
              kOk);
    EXPECT_NE(fresh, stored); // a fresh nonce
    EXPECT_EQ(OurVerdict(image.cert, fresh), kOk);
    EXPECT_TRUE(OpenSslVerifies(image.cert, f.algorithm, fresh));
    // A signature over other bytes does not pass for this one.
    fresh.back() ^= 1;
    EXPECT_NE(OurVerdict(image.cert, fresh), kOk);
    EXPECT_FALSE(OpenSslVerifies(image.cert, f.algorithm, fresh));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TokenFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& row) {
                             std::string name = row.param.name;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

std::vector<uint8_t> PayloadOf(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::vector<uint8_t>(bytes.begin() + 16, bytes.end() - 32);
}

// Writes the fixtures with the build at hand; disabled, run by hand.
TEST(TokenFixtureWriter, DISABLED_Write) {
    const char* out = std::getenv("VARNOTTE_WRITE_FIXTURES");
    ASSERT_NE(out, nullptr);
    fs::path root(out);
    auto provision = [&](const char* name, CKeyAlgorithm algorithm) {
        fs::path folder = root / name;
        fs::create_directories(folder);
        CProvisionOptions options = CTempToken::DefaultOptions();
        options.algorithm = algorithm;
        options.kdfIterations = 1000;
        std::vector<uint8_t> cert;
        EXPECT_EQ(ProvisionToken(folder.string(), kTestPin, options, &cert), kOk);
        return folder.string();
    };
    auto sign = [&](const std::string& folder, const char* name) {
        CTokenImage image;
        ASSERT_EQ(OpenToken(folder, kProvider, &image), kOk);
        CSecureBuffer key;
        ASSERT_EQ(LoginToken(folder, image, kTestPin, &key), kOk);
        std::vector<uint8_t> publicKey;
        ASSERT_EQ(TokenPublicKey(image, &publicKey), kOk);
        std::vector<uint8_t> message = MessageBytes();
        std::vector<uint8_t> signature;
        ASSERT_EQ(SignDataFor(image.algorithm, key, publicKey, message.data(), message.size(),
                              &signature),
                  kOk);
        WriteFileBytes((root / (std::string(name) + ".sig")).string(), signature);
    };
    std::string p256 = provision("p256", CKeyAlgorithm::kP256);
    sign(p256, "p256");
    sign(provision("sm2", CKeyAlgorithm::kSm2), "sm2");
    std::string v1 = provision("p256-v1", CKeyAlgorithm::kP256);
    CByteWriter info;
    info.Text(kProvider);
    WriteFileBytes(JoinPath(v1, kInfoFile), EncodeRecord("INFO", 1, info.Result()));
    const std::pair<const char*, const char*> records[] = {
        {kCertFile, "CERT"}, {kKeyFile, "KEY1"}, {kPinStateFile, "PINS"}};
    for (const auto& [file, kind] : records) {
        std::string path = JoinPath(v1, file);
        char tag[5] = {kind[0], kind[1], kind[2], kind[3], 0};
        WriteFileBytes(path, EncodeRecord(tag, 1, PayloadOf(path)));
    }
    sign(v1, "p256-v1");
    CTokenImage image;
    ASSERT_EQ(OpenToken(p256, kProvider, &image), kOk);
    fs::path verifyOnly = root / "verify-only";
    fs::create_directories(verifyOnly);
    ASSERT_EQ(
        ProvisionVerifyOnlyToken(verifyOnly.string(), image.cert, CTempToken::DefaultOptions()),
        kOk);
}

} // namespace
} // namespace varnotte::softdevice::testing
