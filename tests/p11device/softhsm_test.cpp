// The module's exports signing and verifying through the PKCS#11 device library with a real
// module, SoftHSM2: the example invoices, texts, certificate items, PINs, the configuration's
// codes, RSA keys, and an independent check of our signatures by OpenSC's pkcs11-tool and
// openssl.
#include "devicecore/result_codes.h"
#include "invoice/invoice_inspect.h"
#include "p11device/p11_codes.h"
#include "signed_copy.h"
#include "softhsm_token.h"
#include "temp_token.h"
#include "varnotte.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <sstream>
#include <string>

namespace varnotte::p11device::testing {
namespace {

using namespace varnotte::devicecore;
using softdevice::testing::ReadFileBytes;
using softdevice::testing::SetEnv;
using softdevice::testing::UnsetEnv;
using softdevice::testing::WriteFileBytes;

// Binary mode keeps the bytes as stored, which matters because signatures cover exact bytes. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Example(const std::string& type) {
    return ReadText(std::string(VARNOTTE_SOURCE_DIR) + "/examples/invoice-" + type + ".xml");
}

// GoogleTest builds a new fixture object for every test, so PIN changes and added keys are made on
// that test's own CSoftHsm.
class SoftHsmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The token must exist before a key can be put on it. A failed ASSERT in SetUp also keeps
        // the test body from running.
        ASSERT_TRUE(hsm_.AddToken("varnotte-a"));
        // Keeps the certificate bytes in cert_, so tests can compare what the token later returns
        // with what was put there.
        ASSERT_EQ(hsm_.AddKey("varnotte-a", kKeyLabel, false, &cert_), 0);
    }

    // Returns the signature and passes the code through result, so callers must check result
    // first; the message stays in error_. The zeroed buffer makes the return an empty string if
    // nothing was written.
    std::string SignText(const std::string& text, int* result) {
        char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
        *result = SignDataEX(kUserPin, text.c_str(), signature, error_);
        return signature;
    }

    CSoftHsm hsm_;
    std::vector<uint8_t> cert_;
    char error_[VARNOTTE_ERROR_MSG_CAPACITY] = {};
};

// SoftHsmTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SoftHsmExampleTest : public SoftHsmTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SoftHsmExampleTest, SignedCopyVerifiesAndATamperedOneIsRefused) {
    const std::string xml = Example(GetParam());
    // ReadText gives an empty string for a missing example, so stop here and not with a misleading
    // signing error.
    ASSERT_FALSE(xml.empty());
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    ASSERT_EQ(SignEX(kUserPin, xml.c_str(), signature, error_), 0) << error_;
    SignedCopy copy = WriteSignedCopy(xml, signature, InspectInvoice);
    ASSERT_TRUE(copy.isWritten) << copy.problem;
    // Checks the untouched copy first, so that the mismatch below can only come from the changed
    // digit.
    EXPECT_EQ(VerifySignEX(copy.xml.c_str(), error_), 0) << error_;

    // One character of the sign text changed: the amount's last digit.
    InvoiceFacts facts = InspectInvoice(copy.xml.c_str());
    std::string tampered = copy.xml;
    size_t at = tampered.find(facts.keyField3);
    // Must be fatal: the index below is computed from at and would be meaningless with npos.
    ASSERT_NE(at, std::string::npos);
    char& digit = tampered[at + facts.keyField3.size() - 1];
    // Keeps the character a digit and the length the same: 120.50 becomes 120.51, and 120.59
    // becomes 120.58. The file stays well formed and only the signed value differs.
    digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    EXPECT_EQ(VerifySignEX(tampered.c_str(), error_), kSignatureMismatch);
    EXPECT_EQ(std::string(error_), ErrorMessage(kSignatureMismatch));
}

// The name generator gives tests such as Type004, so a failure shows the invoice type and not just
// an index.
INSTANTIATE_TEST_SUITE_P(Types, SoftHsmExampleTest,
                         ::testing::Values("004", "005", "006", "007", "009", "025", "026", "027"),
                         [](const auto& row) { return std::string("Type") + row.param; });

TEST_F(SoftHsmTest, TextSignatureVerifiesOnlyOverItsText) {
    // Starts at a value that is not success, so a result that was left unset cannot pass the
    // check.
    int result = -1;
    std::string signature = SignText("\xB7\xA2\xC6\xB1 invoice text", &result); // 发票
    ASSERT_EQ(result, 0) << error_;
    EXPECT_EQ(VerifySignDataEX(signature.c_str(), "\xB7\xA2\xC6\xB1 invoice text", error_), 0);
    // Only the case of the last letter differs, enough to change the digest.
    EXPECT_EQ(VerifySignDataEX(signature.c_str(), "\xB7\xA2\xC6\xB1 invoice texT", error_),
              kSignatureMismatch);
    // Empty text: zero bytes signed.
    signature = SignText("", &result);
    // An empty text is valid input, not an error, and its signature must verify like any other.
    ASSERT_EQ(result, 0);
    EXPECT_EQ(VerifySignDataEX(signature.c_str(), "", error_), 0);
}

TEST_F(SoftHsmTest, CertificateItemsComeFromTheTokenCertificate) {
    // Item 25 is expected to give the whole subject and item 27 only its common name.
    struct {
        int item;
        std::string expected;
    } rows[] = {{25, "CN=Token Test Key,O=Varnotte"}, {27, "Token Test Key"}};
    char info[VARNOTTE_CERT_INFO_CAPACITY];
    for (const auto& row : rows) {
        ASSERT_EQ(GetCertInfoEx(row.item, info, error_), 0) << row.item << error_;
        EXPECT_EQ(std::string(info), row.expected) << row.item;
    }
    ASSERT_EQ(GetCertInfoEx(71, info, error_), 0);
    // Item 71 must be as long as the certificate in padded Base64 without line breaks: 700 bytes
    // would give 702 / 3 * 4 = 936 characters. Only the length is compared here.
    EXPECT_EQ(std::string(info).size(), (cert_.size() + 2) / 3 * 4);
    for (int item : {21, 22, 83, 84}) {
        ASSERT_EQ(GetCertInfoEx(item, info, error_), 0) << item;
        // These values change from one generated certificate to the next or are not fixed here, so
        // the test asks only that they are not empty.
        EXPECT_NE(info[0], '\0') << item;
    }
}

// SoftHSM2 sets CKF_USER_PIN_COUNT_LOW at the first wrong PIN, so that one already says that
// few tries are left.
TEST_F(SoftHsmTest, FirstWrongPinSaysFewTriesAreLeftAndTheRightOneStillWorks) {
    int r = VerifyPasswordEX("135791", error_);
    EXPECT_EQ(r, kP11PinIncorrectCountLow);
    EXPECT_EQ(std::string(error_), P11DeviceErrorMessage(r));
    EXPECT_EQ(VerifyPasswordEX(kUserPin, error_), 0) << error_;
}

TEST_F(SoftHsmTest, ChangedPinSignsAndTheOldOneNoLonger) {
    ASSERT_EQ(ChangePasswordEX(kUserPin, "975310", error_), 0) << error_;
    // Any failure will do here, since the exact code for a wrong PIN depends on the token's flags.
    EXPECT_NE(VerifyPasswordEX(kUserPin, error_), 0);
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    EXPECT_EQ(SignDataEX("975310", "text", signature, error_), 0) << error_;
    // A PIN the token refuses by length: its own code.
    EXPECT_EQ(ChangePasswordEX("975310", "1", error_), CodeForCkr(CKR_PIN_LEN_RANGE));
}

TEST_F(SoftHsmTest, ProviderNameMustBeTheConfiguredOne) {
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", error_), 0) << error_;
    EXPECT_EQ(OpenDeviceEX("Another CSP", error_), kP11ProviderMismatch);
    // The message must name the configured provider, so that a user sees which name to pass.
    EXPECT_NE(std::string(error_).find("MIRVO CSP V1.0"), std::string::npos) << error_;
}

// The configuration's failures name what to set.
TEST(SoftHsmConfigTest, MissingOrWrongModuleGivesItsCode) {
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("varnotte-a"));
    char error[VARNOTTE_ERROR_MSG_CAPACITY] = {};
    // The steps below change this one setting while the token stays in place: first unset, then a
    // path with no file, then a library of another kind. Each has its own code.
    UnsetEnv("VARNOTTE_PKCS11_MODULE");
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", error), kP11ModuleNotConfigured);
    EXPECT_NE(std::string(error).find("VARNOTTE_PKCS11_MODULE"), std::string::npos);
    SetEnv("VARNOTTE_PKCS11_MODULE", hsm.Folder() + "/no-such-module.so");
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", error), kP11ModuleMissing);
    EXPECT_NE(std::string(error).find("no-such-module.so"), std::string::npos);
    // A library from this build that is not a PKCS#11 module, so the failure is not about a
    // missing file.
    SetEnv("VARNOTTE_PKCS11_MODULE",
           std::string(VARNOTTE_BINARY_DIR) + "/softdevice/libdecodecert.so");
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", error), kP11ModuleNotPkcs11);
}

TEST(SoftHsmConfigTest, SeveralTokensAreListedUntilOneIsNamed) {
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("varnotte-a"));
    ASSERT_TRUE(hsm.AddToken("varnotte-b"));
    // Only varnotte-b gets a key. The signing below therefore succeeds only if the token setting
    // really selects it, and varnotte-a serves for the case without a key.
    ASSERT_EQ(hsm.AddKey("varnotte-b"), 0);
    char error[VARNOTTE_ERROR_MSG_CAPACITY] = {};
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", error), kP11SeveralTokens);
    // Both labels must appear, quoted and in this order, so that the user can copy one into the
    // setting.
    EXPECT_NE(std::string(error).find("\"varnotte-a\", \"varnotte-b\""), std::string::npos)
        << error;
    // A name that matches no token must fail rather than fall back to one that is present.
    SetEnv("VARNOTTE_PKCS11_TOKEN", "varnotte-c");
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", error), kP11TokenNotFound);
    SetEnv("VARNOTTE_PKCS11_TOKEN", "varnotte-b");
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    ASSERT_EQ(SignDataEX(kUserPin, "text", signature, error), 0) << error;
    EXPECT_EQ(VerifySignDataEX(signature, "text", error), 0) << error;
    // A token without a key: the code says which setting names the key.
    SetEnv("VARNOTTE_PKCS11_TOKEN", "varnotte-a");
    EXPECT_EQ(SignDataEX(kUserPin, "text", signature, error), kP11KeyNotFound);
    EXPECT_EQ(GetCertInfoEx(25, signature, error), kP11KeyNotFound);
}

TEST(SoftHsmKeyTest, ForcedInitAddsAKeyThatTheDeviceThenUses) {
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("varnotte-a"));
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    ASSERT_EQ(hsm.AddKey("varnotte-a", kKeyLabel, false, &first), 0);
    // Without the force argument an existing key of that label blocks the call, so a key is not
    // added by accident.
    EXPECT_EQ(hsm.AddKey("varnotte-a"), kP11KeyExists);
    ASSERT_EQ(hsm.AddKey("varnotte-a", kKeyLabel, true, &second), 0);
    char info[VARNOTTE_CERT_INFO_CAPACITY];
    char error[VARNOTTE_ERROR_MSG_CAPACITY] = {};
    ASSERT_EQ(GetCertInfoEx(21, info, error), 0);
    std::string serial = info;
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    ASSERT_EQ(SignDataEX(kUserPin, "text", signature, error), 0) << error;
    EXPECT_EQ(VerifySignDataEX(signature, "text", error), 0) << error;
    // Both keys stay on the token; the certificate read is the new key's.
    EXPECT_EQ(RunShell("pkcs11-tool " + hsm.ModuleArgs() + " --login --pin " + kUserPin +
                       " --list-objects --type privkey | grep -c 'ID:' | grep -qx 2"),
              0);
    // Differing certificates show that the forced call made a new one and did not hand back the
    // first.
    EXPECT_NE(first, second);
    EXPECT_FALSE(serial.empty());
}

// OpenSC's pkcs11-tool reads the certificate and the public key from the token; openssl
// checks our signature of a sign text with them.
TEST_F(SoftHsmTest, OpensslVerifiesTheSignatureWithTheKeyThatPkcs11ToolReads) {
    const std::string dir = hsm_.Folder();
    std::string text = InspectInvoice(Example("004").c_str()).signText;
    // Written byte for byte with no newline at the end; one extra byte would make openssl compute
    // another digest.
    WriteFileBytes(dir + "/text", std::vector<uint8_t>(text.begin(), text.end()));
    int result = -1;
    std::string signature = SignText(text, &result);
    ASSERT_EQ(result, 0) << error_;
    WriteFileBytes(dir + "/sig.b64", std::vector<uint8_t>(signature.begin(), signature.end()));
    const std::string tool = "pkcs11-tool " + hsm_.ModuleArgs() + " --label '" + kKeyLabel + "'";
    ASSERT_EQ(RunShell(tool + " --read-object --type cert -o " + dir + "/cert.der"), 0);
    ASSERT_EQ(RunShell(tool + " --read-object --type pubkey -o " + dir + "/pub.der"), 0);
    // Ties the outside reading to the fixture: the object found under the label is the certificate
    // AddKey returned.
    EXPECT_EQ(ReadFileBytes(dir + "/cert.der"), cert_);
    // The export returns Base64, while openssl dgst expects the raw DER signature.
    ASSERT_EQ(RunShell("base64 -d " + dir + "/sig.b64 > " + dir + "/sig.der"), 0);
    EXPECT_EQ(RunShell("openssl dgst -sha256 -keyform DER -verify " + dir + "/pub.der -signature " +
                       dir + "/sig.der " + dir + "/text"),
              0);
    // The same signature is checked again with the key taken from the certificate. Passing both
    // ways shows that the token's public key object and its certificate belong to the same private
    // key.
    ASSERT_EQ(RunShell("openssl x509 -inform DER -in " + dir + "/cert.der -pubkey -noout > " + dir +
                       "/cert-pub.pem"),
              0);
    EXPECT_EQ(RunShell("openssl dgst -sha256 -verify " + dir + "/cert-pub.pem -signature " + dir +
                       "/sig.der " + dir + "/text"),
              0);
    // With 0 seconds, checkend fails if the certificate has already expired.
    EXPECT_EQ(RunShell("openssl x509 -inform DER -in " + dir + "/cert.der -noout -checkend 0"), 0);
}

// The tool end to end on the token: a CA-issued certificate for the key replaces the
// self-signed one, one of another key is refused, and a second init needs --force.
TEST_F(SoftHsmTest, ToolImportsTheKeysIssuedCertificateAndRefusesAnother) {
    const std::string dir = hsm_.Folder();
    const std::string tool = "VARNOTTE_PIN=" + std::string(kUserPin) + " VARNOTTE_PKCS11_KEY='" +
                             kKeyLabel + "' " + std::string(VARNOTTE_BINARY_DIR) +
                             "/tools/varnotte/varnotte p11 ";
    const std::string token = "pkcs11-tool " + hsm_.ModuleArgs() + " --label '" + kKeyLabel + "'";
    ASSERT_EQ(RunShell(token + " --read-object --type pubkey -o " + dir + "/pub.der"), 0);
    ASSERT_EQ(RunShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                       "-subj /CN=TestCA -days 2 -keyout " +
                       dir + "/ca.key -out " + dir + "/ca.pem"),
              0);
    ASSERT_EQ(RunShell("openssl x509 -new -subj /CN=Issued -force_pubkey " + dir + "/pub.der -CA " +
                       dir + "/ca.pem -CAkey " + dir + "/ca.key -days 2 -out " + dir +
                       "/issued.pem"),
              0);
    // Usage errors are 2, as for every command of the tool; a refusal of the token is 1.
    EXPECT_EQ(RunShell(tool + "import-cert"), 2);
    EXPECT_EQ(RunShell(tool + "list --no-such-option"), 2);
    EXPECT_EQ(RunShell(tool + "no-such-command"), 2);
    EXPECT_EQ(RunShell(tool + "init --algorithm dsa1024"), 2);
    EXPECT_EQ(RunShell(tool + "import-cert " + dir + "/ca.pem"), 1); // another key's
    EXPECT_EQ(RunShell(tool + "import-cert " + dir + "/issued.pem"), 0);
    char info[VARNOTTE_CERT_INFO_CAPACITY];
    ASSERT_EQ(GetCertInfoEx(22, info, error_), 0) << error_;
    EXPECT_EQ(std::string(info), "CN=TestCA");
    int result = -1;
    std::string signature = SignText("after import", &result);
    ASSERT_EQ(result, 0) << error_;
    EXPECT_EQ(VerifySignDataEX(signature.c_str(), "after import", error_), 0) << error_;
    EXPECT_EQ(RunShell(tool + "init"), 1);
    EXPECT_EQ(RunShell(tool + "init --force --subject CN=Second"), 0);
    EXPECT_EQ(RunShell(tool + "list --login | grep -c 'private key \"" + std::string(kKeyLabel) +
                       "\"' | grep -qx 2"),
              0);
}

// The request for a CA, P-256 and RSA: "p11 csr" signs it on the token, openssl accepts it and
// issues the certificate, import-cert puts it in place, and the token signs under it. One
// algorithm a process: the module keeps the configuration it was first loaded with.
class SoftHsmRequestTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SoftHsmRequestTest, RequestSignedOnTheTokenIsIssuedImportedAndSignsUnderTheCa) {
    const std::string algorithm = GetParam();
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("varnotte-csr"));
    const std::string dir = hsm.Folder();
    const std::string tool = "VARNOTTE_PIN=" + std::string(kUserPin) + " " +
                             std::string(VARNOTTE_BINARY_DIR) + "/tools/varnotte/varnotte p11 ";
    ASSERT_EQ(RunShell(tool + "init --algorithm " + algorithm + " --subject 'CN=Token,O=X'"), 0);
    ASSERT_EQ(RunShell(tool + "csr " + dir + "/req.der"), 0);
    ASSERT_EQ(RunShell(tool + "csr --pem --subject 'CN=Issued Key,O=Tax,C=CN' " + dir + "/req.pem"),
              0);
    std::string out;
    EXPECT_EQ(
        RunShellOutput("openssl req -inform DER -in " + dir + "/req.der -verify -noout", &out), 0)
        << out;
    ASSERT_EQ(RunShellOutput("openssl req -in " + dir + "/req.pem -verify -noout -subject", &out),
              0)
        << out;
    EXPECT_NE(out.find("CN = Issued Key"), std::string::npos) << out;
    ASSERT_EQ(RunShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                       "-subj /CN=RequestCA -days 2 -keyout " +
                       dir + "/ca.key -out " + dir + "/ca.pem"),
              0);
    ASSERT_EQ(RunShell("printf 'keyUsage=critical,digitalSignature\\n' > " + dir +
                       "/ext && openssl x509 -req -in " + dir + "/req.pem -CA " + dir +
                       "/ca.pem -CAkey " + dir + "/ca.key -set_serial 5 -days 2 -extfile " + dir +
                       "/ext -out " + dir + "/issued.pem"),
              0);
    ASSERT_EQ(RunShell(tool + "import-cert " + dir + "/issued.pem"), 0);
    char info[VARNOTTE_CERT_INFO_CAPACITY];
    char error[VARNOTTE_ERROR_MSG_CAPACITY] = {};
    ASSERT_EQ(GetCertInfoEx(22, info, error), 0) << error;
    EXPECT_EQ(std::string(info), "CN=RequestCA");
    ASSERT_EQ(GetCertInfoEx(25, info, error), 0) << error;
    EXPECT_EQ(std::string(info), "CN=Issued Key,O=Tax,C=CN");
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    ASSERT_EQ(SignDataEX(kUserPin, "under the CA", signature, error), 0) << error;
    EXPECT_EQ(VerifySignDataEX(signature, "under the CA", error), 0) << error;
    ASSERT_EQ(GetCertInfoEx(71, info, error), 0) << error;
    WriteFileBytes(dir + "/stored.b64", std::vector<uint8_t>(info, info + std::strlen(info)));
    EXPECT_EQ(RunShellOutput("openssl base64 -d -A -in " + dir + "/stored.b64 -out " + dir +
                                 "/stored.der && openssl verify -CAfile " + dir + "/ca.pem " + dir +
                                 "/stored.der",
                             &out),
              0)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SoftHsmRequestTest, ::testing::Values("p256", "rsa2048"));

// An RSA-2048 key imported into the token, with a certificate openssl made for it: the token
// signs with CKM_SHA256_RSA_PKCS and the verification reads the RSA certificate.
TEST(SoftHsmRsaTest, RsaKeySignsAndItsCertificateVerifies) {
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("varnotte-rsa"));
    const std::string dir = hsm.Folder();
    ASSERT_EQ(
        RunShell("openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=RSA Token Key' -days 30 "
                 "-keyout " +
                 dir + "/key.pem -out " + dir + "/cert.pem -outform PEM"),
        0);
    // softhsm2-util imports private keys in PKCS#8 form, so the key is converted first,
    // unencrypted.
    ASSERT_EQ(
        RunShell("openssl pkcs8 -topk8 -nocrypt -in " + dir + "/key.pem -out " + dir + "/key8.pem"),
        0);
    // The certificate object on the token holds DER, so the PEM file is converted before it is
    // written.
    ASSERT_EQ(
        RunShell("openssl x509 -in " + dir + "/cert.pem -outform DER -out " + dir + "/cert.der"),
        0);
    // The id 07 is given again for the certificate below; a shared id is how PKCS#11 objects of
    // one key pair are matched.
    ASSERT_EQ(RunShell("softhsm2-util --import " + dir +
                       "/key8.pem --token varnotte-rsa --label "
                       "'rsa key' --id 07 --pin " +
                       kUserPin),
              0);
    ASSERT_EQ(RunShell("pkcs11-tool " + hsm.ModuleArgs() + " --login --pin " + kUserPin +
                       " --write-object " + dir +
                       "/cert.der --type cert --id 07 --label 'rsa key'"),
              0);
    char error[VARNOTTE_ERROR_MSG_CAPACITY] = {};
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    ASSERT_EQ(SignDataEX(kUserPin, "rsa text", signature, error), 0) << error;
    // An RSA-2048 signature has a fixed size: 256 bytes make 86 groups of three, the last one
    // padded, and 86 * 4 = 344 characters.
    EXPECT_EQ(std::string(signature).size(), 344u); // 256 bytes
    EXPECT_EQ(VerifySignDataEX(signature, "rsa text", error), 0) << error;
    EXPECT_EQ(VerifySignDataEX(signature, "rsa texT", error), kSignatureMismatch);
    char info[VARNOTTE_CERT_INFO_CAPACITY];
    ASSERT_EQ(GetCertInfoEx(27, info, error), 0);
    // The name comes from the certificate written above, so the item lookup works for RSA as well
    // as for EC certificates.
    EXPECT_EQ(std::string(info), "RSA Token Key");
}

std::string Tool() { return std::string(VARNOTTE_BINARY_DIR) + "/tools/varnotte/varnotte"; }

std::string FilterModule() {
    return std::string(VARNOTTE_BINARY_DIR) + "/tests/p11device/libfilter_pkcs11.so";
}

// The tool's commands through SoftHSM2 with the mechanisms hidden (hex, separated by commas).
std::string Through(const std::string& hidden) {
    return "VARNOTTE_PIN=" + std::string(kUserPin) + " VARNOTTE_PKCS11_MODULE=" + FilterModule() +
           " VARNOTTE_TEST_FILTER_MODULE=" + kSoftHsmModule +
           " VARNOTTE_TEST_HIDE_MECHANISMS=" + hidden + " " + Tool() + " ";
}

// Signs a text with the tool and verifies it, and a changed text, with the tool.
void ExpectToolSignsAndVerifies(const std::string& tool) {
    std::string signature;
    ASSERT_EQ(RunShellOutput(tool + "sign-data --text 'plainer module'", &signature), 0)
        << signature;
    signature.erase(signature.find_last_not_of("\r\n") + 1);
    std::string output;
    EXPECT_EQ(
        RunShellOutput(tool + "verify-data --signature '" + signature + "' --text 'plainer module'",
                       &output),
        0)
        << output;
    EXPECT_EQ(
        RunShellOutput(tool + "verify-data --signature '" + signature + "' --text 'plainer modulE'",
                       &output),
        1)
        << output;
}

// openssl checks the self-signed certificate that init stored beside the key.
void ExpectCertificateSignatureVerifies(const CSoftHsm& hsm, const std::string& keyLabel) {
    const std::string dir = hsm.Folder();
    ASSERT_EQ(RunShell("pkcs11-tool " + hsm.ModuleArgs() + " --read-object --type cert --label '" +
                       keyLabel + "' -o " + dir + "/init.der"),
              0);
    ASSERT_EQ(
        RunShell("openssl x509 -inform DER -in " + dir + "/init.der -out " + dir + "/init.pem"), 0);
    EXPECT_EQ(
        RunShell("openssl verify -check_ss_sig -CAfile " + dir + "/init.pem " + dir + "/init.pem"),
        0);
}

struct CPlainerRow {
    const char* name;
    const char* hidden;
    const char* algorithm;
    int32_t initCode;      // 0: made
    const char* mechanism; // what list says the key signs with
};

class PlainerModuleTest : public ::testing::TestWithParam<CPlainerRow> {};

// Modules plainer than SoftHSM2: the key is made with what the token has, signs with the
// mechanism that list names, and its certificate and signatures verify; a module that cannot
// make the key says so with its code and what to try.
TEST_P(PlainerModuleTest, KeyIsMadeAndSignsWithWhatTheTokenHas) {
    const CPlainerRow& row = GetParam();
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("plainer"));
    const std::string tool = Through(row.hidden);
    std::string output;
    int status = RunShellOutput(tool + "p11 init --algorithm " + row.algorithm, &output);
    if (row.initCode != 0) {
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(std::to_string(row.initCode)), std::string::npos) << output;
        EXPECT_NE(output.find("--algorithm rsa2048"), std::string::npos) << output;
        return;
    }
    ASSERT_EQ(status, 0) << output;
    ASSERT_EQ(RunShellOutput(tool + "p11 list --login", &output), 0) << output;
    EXPECT_NE(output.find(std::string("private key \"Varnotte signing key\" id 01: ") +
                          (std::string(row.algorithm) == "p256" ? "ECDSA P-256" : "RSA-")),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(std::string("signs with ") + row.mechanism), std::string::npos) << output;
    ExpectToolSignsAndVerifies(tool);
    ExpectCertificateSignatureVerifies(hsm, "Varnotte signing key");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, PlainerModuleTest,
    ::testing::Values(
        CPlainerRow{"SoftHsm2", "", "p256", 0, "CKM_ECDSA"},
        CPlainerRow{"Rsa3072", "", "rsa3072", 0, "CKM_SHA256_RSA_PKCS"},
        CPlainerRow{"NoSha256RsaPkcs", "40", "rsa2048", 0, "CKM_RSA_PKCS"},
        CPlainerRow{"NoEcKeys", "1040,1041,1044", "rsa2048", 0, "CKM_SHA256_RSA_PKCS"},
        CPlainerRow{"NoEcKeysAndAnEcKeyAskedFor", "1040,1041,1044", "p256", kP11KeyGenUnsupported,
                    ""},
        // SoftHSM2 has no CKM_ECDSA_SHA256: without CKM_ECDSA it cannot sign with an EC key
        // (the tests on tpm2-pkcs11 take that mechanism when CKM_ECDSA is hidden).
        CPlainerRow{"NoEcSigning", "1041", "p256", kP11NoSignMechanism, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A module that refuses the template: the message names its CKR_ value, what was sent and what
// to try, and nothing is left on the token.
TEST(PlainerModuleKeyTest, RefusedTemplateIsNamedWithWhatToTry) {
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("plainer"));
    std::string output;
    EXPECT_EQ(
        RunShellOutput("VARNOTTE_TEST_GENERATE_RESULT=d1 " + Through("") + "p11 init", &output), 1);
    for (const char* text : {"2767", "CKR_TEMPLATE_INCONSISTENT", "CKA_EC_PARAMS", "CKA_SIGN",
                             "--algorithm rsa2048"}) {
        EXPECT_NE(output.find(text), std::string::npos) << text << " in " << output;
    }
    ASSERT_EQ(RunShellOutput(Through("") + "p11 list --login", &output), 0) << output;
    EXPECT_EQ(output.find("key \""), std::string::npos) << output;
}

// A key whose token no longer offers a mechanism for it: a code of its own, and list says so.
TEST(PlainerModuleKeyTest, KeyWithoutASigningMechanismGivesItsCode) {
    CSoftHsm hsm;
    ASSERT_TRUE(hsm.AddToken("plainer"));
    ASSERT_EQ(hsm.AddKey("plainer"), 0);
    const std::string tool = Through("1041,1044");
    std::string output;
    EXPECT_EQ(RunShellOutput(tool + "sign-data --text 'no mechanism'", &output), 1);
    EXPECT_NE(output.find(std::to_string(kP11NoSignMechanism)), std::string::npos) << output;
    EXPECT_NE(output.find("CKM_ECDSA_SHA256"), std::string::npos) << output;
    ASSERT_EQ(RunShellOutput(tool + "p11 list --login", &output), 0) << output;
    EXPECT_NE(output.find("cannot sign"), std::string::npos) << output;
}

} // namespace
} // namespace varnotte::p11device::testing
