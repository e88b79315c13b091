// The token's format: version 1 tokens still open as signing P-256 tokens, the info file's kind
// and algorithm are checked, and a verify-only token opens for verification alone.
#include "devicecore/certificate.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

// The helpers here take record files apart and build them again, so a test can give a freshly
// provisioned token any version and info payload while its framing stays intact. The changed
// folder then goes through OpenToken and ReadTokenStatus, which must agree on the result. Where
// signing is expected, SignAndVerify carries the opened image on through login, signing and
// verification. The last test writes its token straight through WriteToken with a certificate
// borrowed from another token.
const char kProvider[] = "MIRVO CSP V1.0";

// Drops the 16 bytes before the payload and the 32 bytes after it. The file must hold at least 48
// bytes, so use this only on a record that was written whole.
std::vector<uint8_t> PayloadOf(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::vector<uint8_t>(bytes.begin() + 16, bytes.end() - 32);
}

// Encoding the record anew keeps it intact around a changed payload, so the reader gets as far as
// the version and the fields instead of stopping at damage. The array type admits only four
// letters and their terminator as the kind.
void Rewrite(const std::string& path, const char (&kind)[5], uint16_t version,
             const std::vector<uint8_t>& payload) {
    WriteFileBytes(path, EncodeRecord(kind, version, payload));
}

// The order is that of the version 2 info record: provider, kind, algorithm. Signing with P-256 is
// 1, 1.
std::vector<uint8_t> InfoPayload(const std::string& provider, uint32_t kind, uint32_t algorithm) {
    CByteWriter w;
    w.Text(provider);
    w.U32(kind);
    w.U32(algorithm);
    return w.Result();
}

// Signs and verifies with the token as the exports do.
int32_t SignAndVerify(const std::string& folder) {
    CTokenImage image;
    int32_t r = OpenToken(folder, kProvider, &image);
    CSecureBuffer key;
    if (r == kOk) {
        r = LoginToken(folder, image, kTestPin, &key);
    }
    std::vector<uint8_t> publicKey;
    if (r == kOk) {
        r = TokenPublicKey(image, &publicKey);
    }
    const uint8_t data[] = {'a', 'b', 'c'};
    std::vector<uint8_t> signature;
    if (r == kOk) {
        r = SignDataFor(image.algorithm, key, publicKey, data, sizeof data, &signature);
    }
    CPublicKey certKey;
    if (r == kOk) {
        r = CertificatePublicKey(image.cert.data(), image.cert.size(), &certKey);
    }
    return r == kOk ? certKey.Verify(signature.data(), signature.size(), data, sizeof data) : r;
}

TEST(TokenFormatTest, NewTokensAreVersionTwoWithKindAndAlgorithm) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    for (const char* name : {kInfoFile, kCertFile, kKeyFile, kPinStateFile}) {
        std::vector<uint8_t> bytes = ReadFileBytes(token.File(name));
        // The version is read from bytes 8 and 9 below, so a shorter file has to stop the test
        // first.
        ASSERT_GE(bytes.size(), 10u) << name;
        // The version is stored low byte first: bytes 2, 0 give 2 | (0 << 8) = 2.
        EXPECT_EQ(bytes[8] | (bytes[9] << 8), kTokenFormatVersion) << name;
    }
    EXPECT_EQ(PayloadOf(token.File(kInfoFile)), InfoPayload(kProvider, 1, 1));
    CTokenStatus status;
    ASSERT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
    EXPECT_FALSE(status.isVerifyOnly);
    EXPECT_EQ(status.algorithm, CKeyAlgorithm::kP256);
    EXPECT_EQ(SignAndVerify(token.Folder()), kOk);
}

// Tokens made before the kind and algorithm fields: every record at version 1, the info file
// holding the provider alone.
TEST(TokenFormatTest, VersionOneTokenOpensAsSigningP256AndSigns) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CByteWriter info;
    info.Text(kProvider);
    Rewrite(token.File(kInfoFile), "INFO", 1, info.Result());
    // The payload is read before the file is rewritten, so the certificate stays the same and only
    // the record's version changes. The key and PIN state below are treated alike.
    Rewrite(token.File(kCertFile), "CERT", 1, PayloadOf(token.File(kCertFile)));
    Rewrite(token.File(kKeyFile), "KEY1", 1, PayloadOf(token.File(kKeyFile)));
    Rewrite(token.File(kPinStateFile), "PINS", 1, PayloadOf(token.File(kPinStateFile)));
    CTokenImage image;
    ASSERT_EQ(OpenToken(token.Folder(), kProvider, &image), kOk);
    // The info record now names neither value, so both come from what the reader assumes for
    // version 1.
    EXPECT_EQ(image.kind, CTokenKind::kSigning);
    EXPECT_EQ(image.algorithm, CKeyAlgorithm::kP256);
    EXPECT_EQ(SignAndVerify(token.Folder()), kOk);
    CTokenStatus status;
    ASSERT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
    // SignAndVerify logged in with the right PIN, which must leave the full number of tries.
    EXPECT_EQ(status.triesLeft, status.maxRetries);
}

// One info record to put into a good token, and the code that both OpenToken and ReadTokenStatus
// must return for it. The name becomes part of the test's name, so it has to be unique and made of
// letters and digits.
struct CInfoRow {
    const char* name;
    uint16_t version;
    std::vector<uint8_t> payload;
    int32_t expected;
};

class TokenInfoTest : public ::testing::TestWithParam<CInfoRow> {};

TEST_P(TokenInfoTest, InfoFieldsAreChecked) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    // The other three files stay as provisioned, so the result depends on the info record alone.
    Rewrite(token.File(kInfoFile), "INFO", GetParam().version, GetParam().payload);
    CTokenImage image;
    EXPECT_EQ(OpenToken(token.Folder(), kProvider, &image), GetParam().expected);
    CTokenStatus status;
    EXPECT_EQ(ReadTokenStatus(token.Folder(), &status), GetParam().expected);
}

// Works on its own copy. drop must not exceed the size, or the unsigned subtraction wraps. Cutting
// 4 from an info payload removes exactly the algorithm.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TokenInfoTest,
    ::testing::ValuesIn(std::vector<CInfoRow>{
        {"Signing", 2, InfoPayload(kProvider, 1, 1), kOk},
        // A number this build does not know is a later token, not damage.
        {"UnknownKind", 2, InfoPayload(kProvider, 3, 1), kTokenVersionUnsupported},
        {"UnknownAlgorithm", 2, InfoPayload(kProvider, 1, 77), kTokenVersionUnsupported},
        {"ZeroAlgorithm", 2, InfoPayload(kProvider, 1, 0), kTokenVersionUnsupported},
        {"FieldsCut", 2, Cut(InfoPayload(kProvider, 1, 1), 4), kTokenDamaged},
        {"TrailingBytes", 2,
         [] {
             // The record itself is intact; the one byte left over after the algorithm is what
             // makes it damaged.
             std::vector<uint8_t> p = InfoPayload(kProvider, 1, 1);
             p.push_back(0);
             return p;
         }(),
         kTokenDamaged},
        // Version 1 has no fields after the provider.
        {"VersionOneWithFields", 1, InfoPayload(kProvider, 1, 1), kTokenDamaged},
        {"NewerVersion", 3, InfoPayload(kProvider, 1, 1), kTokenVersionUnsupported},
    }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TokenFormatTest, VerifyOnlyTokenOpensWithoutKeyAndRefusesPinCalls) {
    CTempToken source;
    ASSERT_EQ(source.provisionResult, kOk);
    // With false the folder starts without a token, so the files checked below can only come from
    // WriteToken.
    CTempToken token(false);
    CTokenImage written;
    written.provider = kProvider;
    written.kind = CTokenKind::kVerifyOnly;
    written.cert = source.Cert();
    ASSERT_EQ(WriteToken(token.Folder(), written, CPinState{}), kOk);
    EXPECT_FALSE(FileExists(token.File(kKeyFile)));
    EXPECT_FALSE(FileExists(token.File(kPinStateFile)));

    CTokenImage image;
    ASSERT_EQ(OpenToken(token.Folder(), kProvider, &image), kOk);
    EXPECT_EQ(image.kind, CTokenKind::kVerifyOnly);
    EXPECT_EQ(image.cert, source.Cert());
    CSecureBuffer key;
    // The token's kind decides the answer: the caller gets a code of its own, not that of a wrong
    // PIN or a missing key file.
    EXPECT_EQ(LoginToken(token.Folder(), image, kTestPin, &key), kVerifyOnlyToken);
    EXPECT_EQ(ChangeTokenPin(token.Folder(), image, kTestPin, "24681357"), kVerifyOnlyToken);
    CTokenStatus status;
    ASSERT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
    EXPECT_TRUE(status.isVerifyOnly);
    // No subject was set in the written image, so the status has to take it from the certificate.
    EXPECT_EQ(status.subjectUtf8, CTempToken::DefaultOptions().subjectUtf8);
}

} // namespace
} // namespace varnotte::softdevice::testing
