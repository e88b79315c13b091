// Faults under a running host: a log folder that cannot take the record, a token folder that
// goes away, a key file of garbage, a certificate that fills the module's buffers, and deep
// nesting. The call's result stays what the device made it; nothing crashes; the log holds
// whole records or none.
#include "devicecore/result_codes.h"
#include "load_support.h"
#include "softdevice/provision.h"
#include "temp_token.h"
#include "varnotte.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnotte::testing {
namespace {

using softdevice::testing::CTempToken;
using softdevice::testing::kTestPin;
using softdevice::testing::SetEnv;

// A small file system of its own at path (root only); false when it cannot be mounted here.
bool MountTmpfs(const std::string& path, unsigned long flags, const char* size) {
    return mount("tmpfs", path.c_str(), "tmpfs", flags, size) == 0;
}

// Fills the file system that holds folder until it refuses another byte.
void FillUp(const std::string& folder) {
    std::FILE* filler = std::fopen((folder + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    char byte = 'x';
    while (std::fwrite(&byte, 1, 1, filler) == 1) {
    }
    std::fclose(filler);
}

struct CLogFault {
    const char* name;
    // Before the first call; returns false when this machine cannot stage the fault.
    bool (*prepare)(const CLogHost& host);
    // Between the first and the second call; may add arguments to the second.
    void (*breakAfterFirst)(const CLogHost& host, const std::string& logFile,
                            std::vector<std::string>* args);
    std::size_t recordsAtEnd;
};

const CLogFault kLogFaults[] = {
    {"SignLogIsAFile",
     [](const CLogHost& host) {
         std::ofstream(host.SignLog()).put('x');
         return true;
     },
     nullptr, 0},
    {"ReadOnlySignLog",
     [](const CLogHost& host) {
         if (mkdir(host.SignLog().c_str(), 0755) != 0) {
             return false;
         }
         // root writes through permission bits; a read-only mount stops it too.
         return geteuid() == 0 ? MountTmpfs(host.SignLog(), MS_RDONLY, "size=64k")
                               : chmod(host.SignLog().c_str(), 0555) == 0;
     },
     nullptr, 0},
    {"FullFolderAfterOneRecord",
     [](const CLogHost& host) {
         return mkdir(host.SignLog().c_str(), 0755) == 0 &&
                MountTmpfs(host.SignLog(), 0, "size=256k");
     },
     [](const CLogHost& host, const std::string&, std::vector<std::string>*) {
         FillUp(host.SignLog());
     },
     1},
    {"FileSizeLimitAfterOneRecord", [](const CLogHost&) { return true; },
     [](const CLogHost&, const std::string& logFile, std::vector<std::string>* args) {
         struct stat info {};
         ASSERT_EQ(stat(logFile.c_str(), &info), 0);
         // Room for a part of the next record only.
         args->insert(args->begin(), {"--file-size-limit", std::to_string(info.st_size + 100)});
     },
     1},
};

class LogFaultTest : public ::testing::TestWithParam<CLogFault> {
  protected:
    void SetUp() override {
        ASSERT_EQ(token_.provisionResult, 0);
        SetEnv("VARNOTTE_PIN", kTestPin);
    }
    void TearDown() override {
        umount2(host_.SignLog().c_str(), MNT_DETACH); // nothing to do unless a row mounted
        chmod(host_.SignLog().c_str(), 0755);
    }
    CTempToken token_;
    CLogHost host_;
};

TEST_P(LogFaultTest, CallSucceedsAndTheFileKeepsOnlyWholeRecords) {
    const CLogFault& fault = GetParam();
    if (!fault.prepare(host_)) {
        GTEST_SKIP() << "this machine cannot stage the fault (needs root for a mount)";
    }
    const CInvoiceFile invoice = LoadExample("004");
    const std::string logFile = host_.SignLogFile(invoice.facts);
    std::vector<std::string> args = {"1", "1", invoice.path};
    ASSERT_EQ(host_.Run(args), 0);
    if (fault.breakAfterFirst != nullptr) {
        ASSERT_EQ(ScanRecords(ReadFileBytes(logFile), invoice).wholeRecords, 1u);
        fault.breakAfterFirst(host_, logFile, &args);
        EXPECT_EQ(host_.Run(args), 0) << "the log's trouble changed the call's result";
    }
    const CRecordScan scan = ScanRecords(ReadFileBytes(logFile), invoice);
    EXPECT_TRUE(scan.isClean) << "a cut record stays in the file";
    EXPECT_EQ(scan.wholeRecords, fault.recordsAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogFaultTest, ::testing::ValuesIn(kLogFaults),
                         [](const auto& row) { return std::string(row.param.name); });

// The device side, in this process: the log lands beside the test program.
class TokenFaultTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(token_.provisionResult, 0); }

    int Sign(const std::string& xml) {
        std::memset(errorMsg_, 0, sizeof errorMsg_);
        return SignEX(kTestPin, xml.c_str(), signature_, errorMsg_);
    }
    std::string Message(int code) { return softdevice::DeviceErrorMessage(code); }

    CTempToken token_;
    CInvoiceFile invoice_ = LoadExample("004");
    char signature_[VARNOTTE_SIGNATURE_CAPACITY] = {};
    char errorMsg_[VARNOTTE_ERROR_MSG_CAPACITY] = {};
};

TEST_F(TokenFaultTest, TokenFolderThatVanishesBetweenCallsIsMissingThenBackWhenRemade) {
    ASSERT_EQ(Sign(invoice_.xml), 0);
    softdevice::testing::RemoveFolder(token_.Folder());
    EXPECT_EQ(Sign(invoice_.xml), softdevice::kTokenMissing);
    EXPECT_EQ(errorMsg_, Message(softdevice::kTokenMissing));
    EXPECT_EQ(VerifyPasswordEX(kTestPin, errorMsg_), softdevice::kTokenMissing);
    char info[VARNOTTE_CERT_INFO_CAPACITY] = {};
    EXPECT_EQ(GetCertInfoEx(27, info, errorMsg_), softdevice::kTokenMissing);
    // Nothing of the old token is kept between calls: a new one in its place just works.
    ASSERT_EQ(softdevice::ProvisionToken(token_.Folder(), kTestPin, CTempToken::DefaultOptions()),
              0);
    EXPECT_EQ(Sign(invoice_.xml), 0);
}

struct CGarbageKey {
    const char* name;
    std::vector<uint8_t> (*bytes)(const CTempToken& token);
};

const CGarbageKey kGarbageKeys[] = {
    {"RandomBytes",
     [](const CTempToken&) {
         std::vector<uint8_t> bytes(200);
         for (std::size_t i = 0; i < bytes.size(); ++i) {
             bytes[i] = static_cast<uint8_t>(i * 151 + 7);
         }
         return bytes;
     }},
    {"CertificateFileInItsPlace",
     [](const CTempToken& token) {
         return softdevice::testing::ReadFileBytes(token.File("cert.bin"));
     }},
    {"Empty", [](const CTempToken&) { return std::vector<uint8_t>(); }},
};

class GarbageKeyTest : public TokenFaultTest, public ::testing::WithParamInterface<CGarbageKey> {};

TEST_P(GarbageKeyTest, SigningSaysDamagedAndChargesNoTry) {
    const std::vector<uint8_t> key = softdevice::testing::ReadFileBytes(token_.File("key.bin"));
    softdevice::testing::WriteFileBytes(token_.File("key.bin"), GetParam().bytes(token_));
    const int r = Sign(invoice_.xml);
    EXPECT_EQ(r, softdevice::kTokenDamaged);
    EXPECT_EQ(errorMsg_, Message(r));
    // A damaged key is not a wrong PIN: with the key back, the counter is still full.
    softdevice::testing::WriteFileBytes(token_.File("key.bin"), key);
    softdevice::CTokenStatus status;
    ASSERT_EQ(softdevice::ReadTokenStatus(token_.Folder(), &status), 0);
    EXPECT_EQ(status.triesLeft, status.maxRetries);
    EXPECT_EQ(Sign(invoice_.xml), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, GarbageKeyTest, ::testing::ValuesIn(kGarbageKeys),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TokenFaultTest, NestingOfAHundredThousandLevelsNeitherCrashesNorChangesTheFields) {
    std::string nest;
    nest.reserve(100000 * 7);
    for (int i = 0; i < 100000; ++i) {
        nest += "<a>";
    }
    for (int i = 0; i < 100000; ++i) {
        nest += "</a>";
    }
    // Inside the invoice, before its first field.
    std::string nested = invoice_.xml;
    const std::size_t input = nested.find("<input>");
    ASSERT_NE(input, std::string::npos);
    nested.insert(input + std::strlen("<input>"), nest);
    const InvoiceFacts facts = InspectInvoice(nested.c_str());
    ASSERT_EQ(facts.result, 0);
    EXPECT_EQ(facts.signText, invoice_.facts.signText);
    ASSERT_EQ(Sign(nested), 0);
    EXPECT_EQ(VerifySignDataEX(signature_, facts.signText.c_str(), errorMsg_), 0);
    // The whole document that deep, unclosed: no type code.
    EXPECT_EQ(Sign(nest.substr(0, 100000 * 3)), VARNOTTE_ERR_INVOICE_TYPE);
    EXPECT_EQ(VerifySignEX(nest.c_str(), errorMsg_), VARNOTTE_ERR_INVOICE_TYPE);
}

// A token whose certificate has exactly the given DER size. The name stands twice in a
// self-signed certificate (issuer and subject), so the subject is grown by half the distance;
// the self-signature's length varies by a byte or two from one key to the next, which settles
// an odd distance. Provisioning refuses a certificate above 8192 bytes.
bool ProvisionWithCertSize(const std::string& folder, std::size_t size) {
    softdevice::CProvisionOptions options = CTempToken::DefaultOptions();
    options.replaceExisting = true;
    long cnLength = static_cast<long>(size) / 2 - 200;
    for (int attempt = 0; attempt < 60 && cnLength > 0; ++attempt) {
        options.subjectUtf8 = "CN=" + std::string(static_cast<std::size_t>(cnLength), 'c');
        std::vector<uint8_t> cert;
        if (softdevice::ProvisionToken(folder, kTestPin, options, &cert) != 0) {
            --cnLength; // one byte too large for a token: refused
            continue;
        }
        if (cert.size() == size) {
            return true;
        }
        cnLength += (static_cast<long>(size) - static_cast<long>(cert.size())) / 2;
    }
    return false;
}

TEST_F(TokenFaultTest, CertificateOf8192BytesSignsVerifiesAndNeverOverrunsTheItemBuffer) {
    ASSERT_TRUE(ProvisionWithCertSize(token_.Folder(), 8192));
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = {};
    ASSERT_EQ(SignDataEX(kTestPin, "data", signature, errorMsg_), 0);
    EXPECT_EQ(VerifySignDataEX(signature, "data", errorMsg_), 0);

    // The item buffer with a guard behind its 8192 bytes.
    std::vector<char> info(VARNOTTE_CERT_INFO_CAPACITY + 64, '\x5A');
    EXPECT_EQ(GetCertInfoEx(25, info.data(), errorMsg_), 0);
    EXPECT_LT(std::strlen(info.data()), std::size_t{VARNOTTE_CERT_INFO_CAPACITY});
    // The certificate in Base64 needs 10924 bytes: refused, not cut, not overrun.
    std::fill(info.begin(), info.end(), '\x5A');
    const int r = GetCertInfoEx(71, info.data(), errorMsg_);
    EXPECT_EQ(r, softdevice::kBufferTooSmall);
    EXPECT_EQ(errorMsg_, Message(r));
    EXPECT_EQ(std::count(info.begin(), info.end(), '\x5A'), static_cast<long>(info.size()));
}

// The token reads back at most 8192 bytes of certificate; provisioning a larger one used to
// succeed and leave a token that every call found damaged.
TEST_F(TokenFaultTest, ProvisioningRefusesACertificateTheTokenCouldNotHoldAndKeepsTheOld) {
    softdevice::CProvisionOptions options = CTempToken::DefaultOptions();
    options.subjectUtf8 = "CN=" + std::string(4200, 'c');
    options.replaceExisting = true;
    EXPECT_EQ(softdevice::ProvisionToken(token_.Folder(), kTestPin, options),
              softdevice::kInvalidArgument);
    EXPECT_EQ(Sign(invoice_.xml), 0);
}

} // namespace
} // namespace varnotte::testing
