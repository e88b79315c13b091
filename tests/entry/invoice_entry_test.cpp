// SignEX and VerifySignEX: dispatch rejections, handler failures, device failures and success,
// with every operation record the entry asks for; then the records on disk through the exports.
#include "api/invoice_entry.h"
#include "fake_device.h"
#include "invoice/invoice_inspect.h"
#include "invoice_004.h"
#include "platform/platform.h"
#include "row_name.h"
#include "scratch_folder.h"
#include "varnotte.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace varnotte {
namespace {

using testing::Invoice004;
using testing::Invoice004Options;

// 发票类型错误！
const std::string kTypeMessage = "\xB7\xA2\xC6\xB1\xC0\xE0\xD0\xCD\xB4\xED\xCE\xF3\xA3\xA1";
// 签名信息为空！
const std::string kEmptySignatureMessage =
    "\xC7\xA9\xC3\xFB\xD0\xC5\xCF\xA2\xCE\xAA\xBF\xD5\xA3\xA1";
// 发票明细数量超出范围！
const std::string kListCountMessage = "\xB7\xA2\xC6\xB1\xC3\xF7\xCF\xB8\xCA\xFD\xC1\xBF\xB3\xAC"
                                      "\xB3\xF6\xB7\xB6\xCE\xA7\xA3\xA1";
// SetUp copies this text into both caller buffers. A test that still finds it after a call knows
// that the call left the buffer alone.
const char kUntouched[] = "caller's text";

using testing::RowName;

// One captured call of the log callback, held by value so that it can be compared once the entry
// call has returned. Equality covers all eight fields.
struct LogCall {
    int kind, result;
    std::string keyField1, keyField2, keyField3, xml, signText, signature;
    bool operator==(const LogCall& o) const {
        return kind == o.kind && result == o.result && keyField1 == o.keyField1 &&
               keyField2 == o.keyField2 && keyField3 == o.keyField3 && xml == o.xml &&
               signText == o.signText && signature == o.signature;
    }
};

// gtest calls this for failure messages. The XML is compared but not printed, so two calls that
// print alike and still differ have different XML.
void PrintTo(const LogCall& c, std::ostream* out) {
    *out << "{kind " << c.kind << ", result " << c.result << ", keys " << fake::Quoted(c.keyField1)
         << " " << fake::Quoted(c.keyField2) << " " << fake::Quoted(c.keyField3) << ", sign text "
         << fake::Quoted(c.signText) << ", signature " << fake::Quoted(c.signature) << "}";
}

// RecordLog is a free function with no access to the fixture, so captured calls collect here.
// SetUp clears them, otherwise one test would see the calls of another.
std::vector<LogCall> g_logCalls;

// The braces fill LogCall by position, so parameters and members must keep the same order.
// Swapping two of the strings would still compile and only show up as wrong comparisons.
void RecordLog(int kind, int result, std::string k1, std::string k2, std::string k3,
               std::string xml, std::string signText, std::string signature) {
    g_logCalls.push_back({kind, result, k1, k2, k3, xml, signText, signature});
}

// Runs the two entry functions with buffers of the advertised capacities and with RecordLog as the
// logger, so a test can check result, buffers and log requests together.
class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        g_logCalls.clear();
        std::strcpy(errorMsg_, kUntouched);
        std::strcpy(signature_, kUntouched);
    }
    int Sign(const char* xml) {
        return SignInvoice("1234", xml, signature_, errorMsg_, &RecordLog);
    }
    int Verify(const char* xml) { return VerifyInvoice(xml, errorMsg_, &RecordLog); }
    // Repeats the whole SetUp in the middle of a test: besides the buffers, the captured log calls
    // are dropped and the fake device is reset. Copy out of signature_ whatever is needed later
    // before calling it.
    void ResetCaller() { SetUp(); }

    char errorMsg_[VARNOTTE_ERROR_MSG_CAPACITY];
    char signature_[VARNOTTE_SIGNATURE_CAPACITY];
};

// The row owns nothing: xml points to a literal or into a string that has to outlive the test run.
struct RejectedCase {
    const char* name;
    const char* xml; // may be null
};

void PrintTo(const RejectedCase& row, std::ostream* out) { *out << row.name; }

class EntryRejectedTypeTest : public EntryTest,
                              public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(EntryRejectedTypeTest, GivesTypeErrorOnBothSidesWithoutTheDevice) {
    const char* xml = GetParam().xml;
    EXPECT_EQ(Sign(xml), -1000);
    EXPECT_EQ(errorMsg_, kTypeMessage);
    EXPECT_STREQ(signature_, kUntouched);
    EXPECT_TRUE(g_logCalls.empty());

    // Signing has already left the expected message in errorMsg_. Without this reset the same
    // check after Verify would pass on the leftover text.
    ResetCaller();
    EXPECT_EQ(Verify(xml), -1000);
    EXPECT_EQ(errorMsg_, kTypeMessage);
    // Verification still asks the log for its folders, with empty key fields: no record.
    const LogCall folders{2, -1000, "", "", "", xml ? xml : "", kTypeMessage, kTypeMessage};
    // A null xml is expected in the log as an empty string, and the type message fills both the
    // sign text and the signature field.
    EXPECT_EQ(g_logCalls, std::vector<LogCall>{folders});
    EXPECT_TRUE(fake::Trace().empty());
}

std::string InvoiceWithCode(const std::string& code) {
    Invoice004Options options;
    options.fplxdm = code;
    return Invoice004(options);
}

// kRejectedCases keeps only the c_str() pointers of these strings, so they live at namespace scope
// and stand before the table: objects of one source file are initialised in order of definition.
const std::string kCode4 = InvoiceWithCode("4");
const std::string kCodeWithBlank = InvoiceWithCode("004 ");
const std::string kCodeEmpty = InvoiceWithCode("");
const std::string kCodeLowerCase = "<business><body><input><fplxdm>00a</fplxdm></input></body>"
                                   "</business>";
const RejectedCase kRejectedCases[] = {
    {"CodeFour", kCode4.c_str()},
    {"CodeWithTrailingBlank", kCodeWithBlank.c_str()},
    {"CodeEmpty", kCodeEmpty.c_str()},
    {"CodeNotInTable", kCodeLowerCase.c_str()},
    {"EmptyXml", ""},
    {"NullXml", nullptr},
    {"NotXml", "004"},
};

INSTANTIATE_TEST_SUITE_P(Dispatch, EntryRejectedTypeTest, ::testing::ValuesIn(kRejectedCases),
                         RowName());

class EntryHandledTypeTest : public EntryTest, public ::testing::WithParamInterface<const char*> {};

// Every code of the table reaches a handler, on both sides, with the handler's own texts.
TEST_P(EntryHandledTypeTest, ReachesTheDeviceWithTheHandlersSignText) {
    const std::string code = GetParam();
    // Of the tested codes only 027 has its fields under an output element; the others use input.
    // The element name goes into both the opening and the closing tag below.
    const std::string side = code == "027" ? "output" : "input";
    const std::string xml = "<business><body><" + side + "><fplxdm>" + code + "</fplxdm><fpdm>" +
                            "1</fpdm><fphm>2</fphm><qmz>c2lnOg==</qmz></" + side +
                            "></body></business>";
    const InvoiceFacts facts = InspectInvoice(xml.c_str());
    ASSERT_EQ(facts.result, 0);

    EXPECT_EQ(Sign(xml.c_str()), 0);
    ASSERT_EQ(g_logCalls.size(), 1u);
    // signature_ is the caller's buffer, so this also demands that the logged signature equals the
    // one handed back.
    EXPECT_EQ(g_logCalls[0], (LogCall{1, 0, facts.keyField1, facts.keyField2, facts.keyField3, xml,
                                      facts.signText, signature_}));
    // Index 2 is the third device call, the signing one, after open and login. If fewer calls were
    // made, at() throws and the test fails instead of reading past the end.
    EXPECT_NE(fake::Trace().at(2).find(fake::Quoted(facts.signText)), std::string::npos);

    // The result is deliberately left unchecked, because qmz holds a fixed text and not the
    // signature just made. Only the logged texts matter. There is no reset in between, so the
    // verification is the second captured call.
    Verify(xml.c_str());
    ASSERT_EQ(g_logCalls.size(), 2u);
    EXPECT_EQ(g_logCalls[1].kind, 2);
    EXPECT_EQ(g_logCalls[1].signature, facts.signature);
    EXPECT_EQ(g_logCalls[1].signText, facts.signText);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, EntryHandledTypeTest,
                         ::testing::Values("005", "006", "009", "004", "007", "026", "025", "027"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             // The parameter is the bare code, so the prefix turns 005 into the
                             // test name Code005.
                             return std::string("Code") + row.param;
                         });

// An item count of 100001 makes the handler itself fail. Unlike a rejected type, which still
// produces a log request on verification, this failure must produce none on either side.
TEST_F(EntryTest, HandlerFailureGivesItsCodeAndMessageWithoutDeviceOrLog) {
    Invoice004Options options;
    options.fyxmCount = "100001";
    const std::string xml = Invoice004(options);
    EXPECT_EQ(Sign(xml.c_str()), -1002);
    EXPECT_EQ(errorMsg_, kListCountMessage);
    EXPECT_STREQ(signature_, kUntouched);

    ResetCaller();
    EXPECT_EQ(Verify(xml.c_str()), -1002);
    EXPECT_EQ(errorMsg_, kListCountMessage);
    EXPECT_TRUE(fake::Trace().empty());
    EXPECT_TRUE(g_logCalls.empty());
}

TEST_F(EntryTest, SignedInvoiceVerifiesAndBothAreLogged) {
    const std::string xml = Invoice004();
    const InvoiceFacts facts = InspectInvoice(xml.c_str());
    ASSERT_EQ(facts.result, 0);
    ASSERT_FALSE(facts.signText.empty());

    EXPECT_EQ(Sign(xml.c_str()), 0);
    EXPECT_STREQ(errorMsg_, kUntouched);
    // The copy is needed because ResetCaller overwrites signature_ further down, while the
    // signature is still compared with the verification record.
    const std::string signature = signature_;
    EXPECT_EQ(signature, fake::Base64(fake::DefaultSignature(facts.signText)));
    // The exact sequence matters: the session is logged out and closed again after the signature
    // has been encoded.
    EXPECT_EQ(fake::CallNames(),
              (std::vector<std::string>{"Crypt_OpenDevice", "Crypt_Login", "Crypt_SignData",
                                        "Crypt_BinaryToBase64String", "Crypt_Logout",
                                        "Crypt_CloseDevice"}));
    // The three keys are written out rather than taken from facts, so a mistake in how
    // InspectInvoice picks them cannot hide by appearing on both sides.
    const LogCall signed_{1, 0, "004", "1100203130", "00012345", xml, facts.signText, signature};
    EXPECT_EQ(g_logCalls, std::vector<LogCall>{signed_});

    // The signature field is no part of the sign text: the verifier rebuilds the same text.
    Invoice004Options withSignature;
    withSignature.qmz = signature;
    const std::string signedXml = Invoice004(withSignature);
    ResetCaller();
    EXPECT_EQ(Verify(signedXml.c_str()), 0);
    EXPECT_STREQ(errorMsg_, kUntouched);
    const LogCall verified{2,          0,         "004",          "1100203130",
                           "00012345", signedXml, facts.signText, signature};
    EXPECT_EQ(g_logCalls, std::vector<LogCall>{verified});
}

// One row shape serves signing and verification. code is what the fake device call returns and
// result is what the entry must return. They agree when a device call fails, but the
// EmptySignature row has code 0 and result -1003.
struct DeviceFailureCase {
    const char* name;
    const char* failingCall; // null: no device call fails
    int code;
    std::string qmz; // verification only
    int result;
    std::string message;
};

void PrintTo(const DeviceFailureCase& row, std::ostream* out) { *out << row.name; }

class EntrySignFailureTest : public EntryTest,
                             public ::testing::WithParamInterface<DeviceFailureCase> {};

// failingCall is passed on without a null check, so each row of kSignFailures must name a call. A
// failed signing is still logged, with an empty signature, while the caller's buffer keeps its old
// text.
TEST_P(EntrySignFailureTest, GivesTheDeviceCodeAndLogsWithoutSignature) {
    const DeviceFailureCase& c = GetParam();
    fake::SetResult(c.failingCall, c.code);
    const std::string xml = Invoice004();
    const InvoiceFacts facts = InspectInvoice(xml.c_str());

    EXPECT_EQ(Sign(xml.c_str()), c.result);
    EXPECT_EQ(errorMsg_, c.message);
    EXPECT_STREQ(signature_, kUntouched);
    const LogCall failed{1, c.result, "004", "1100203130", "00012345", xml, facts.signText, ""};
    EXPECT_EQ(g_logCalls, std::vector<LogCall>{failed});
}

// The expected messages show the code in decimal: 0x0A000024 is 167772160 + 36, hence 167772196.
// qmz stays empty because the signing test does not use it.
const DeviceFailureCase kSignFailures[] = {
    {"OpenFails", "Crypt_OpenDevice", 0x0A000001, "", 0x0A000001, "fake error 167772161"},
    {"WrongPin", "Crypt_Login", 0x0A000024, "", 0x0A000024, "fake error 167772196"},
    {"SigningFails", "Crypt_SignData", -7, "", -7, "fake error -7"},
};

INSTANTIATE_TEST_SUITE_P(Device, EntrySignFailureTest, ::testing::ValuesIn(kSignFailures),
                         RowName());

class EntryVerifyFailureTest : public EntryTest,
                               public ::testing::WithParamInterface<DeviceFailureCase> {};

TEST_P(EntryVerifyFailureTest, GivesTheCodeAndLogsTheSignatureFromTheXml) {
    const DeviceFailureCase& c = GetParam();
    // Rows without a failing call leave the device working, so their failure has to come from the
    // signature itself.
    if (c.failingCall != nullptr) {
        fake::SetResult(c.failingCall, c.code);
    }
    Invoice004Options options;
    options.qmz = c.qmz;
    const std::string xml = Invoice004(options);
    const InvoiceFacts facts = InspectInvoice(xml.c_str());

    EXPECT_EQ(Verify(xml.c_str()), c.result);
    EXPECT_EQ(errorMsg_, c.message);
    // The signature from the XML is logged even though it was not accepted, including the empty
    // one.
    const LogCall failed{2, c.result, "004", "1100203130", "00012345", xml, facts.signText, c.qmz};
    EXPECT_EQ(g_logCalls, std::vector<LogCall>{failed});
}

// Not empty, so verification gets past the -1003 check and reaches the device, yet it does not
// match the sign text. It must be defined before kVerifyFailures, whose rows copy it.
const std::string kGoodEnoughBase64 = fake::Base64("not the signature");
const DeviceFailureCase kVerifyFailures[] = {
    {"EmptySignature", nullptr, 0, "", -1003, kEmptySignatureMessage},
    {"OpenFails", "Crypt_OpenDevice", 0x0A000001, kGoodEnoughBase64, 0x0A000001,
     "fake error 167772161"},
    {"CertificateReadFails", "Crypt_ReadCert", 0x0A000030, kGoodEnoughBase64, 0x0A000030,
     "fake error 167772208"},
    {"SignatureDoesNotMatch", nullptr, 0, kGoodEnoughBase64, fake::kMismatch,
     "fake error " + std::to_string(fake::kMismatch)},
};

INSTANTIATE_TEST_SUITE_P(Device, EntryVerifyFailureTest, ::testing::ValuesIn(kVerifyFailures),
                         RowName());

// Through the exports: the records land beside this program under today's date. Each test
// uses invoice numbers of its own, so parallel test processes never share a file.
class EntryExportTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
    // gtest runs this after a failed ASSERT as well, so the log files are removed whatever the
    // outcome.
    void TearDown() override {
        for (const std::string& file : files_) {
            std::remove(file.c_str());
        }
    }
    // Gives the path of the expected log file, for example one ending in
    // 004_9900000001_00012345_sign.log, and notes it for TearDown. Call it before the export: it
    // deletes a file left by an earlier run, to which new records would otherwise be appended.
    std::string LogFile(const std::string& fpdm, const std::string& suffix) {
        const char sep = platform::PathSeparator();
        std::string file = platform::FolderOfPath(platform::ExecutablePath()) + "SignLog" + sep +
                           platform::LocalDateYmd() + sep + "004_" + fpdm + "_00012345" + suffix;
        std::remove(file.c_str());
        files_.push_back(file);
        return file;
    }
    // Expected files have CR LF line ends, so each newline gets a carriage return before it:
    // "a\nb" becomes "a\r\nb".
    static std::string CrLf(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return out;
    }
    // Builds the bytes of one record: XML, sign text and signature, parted by two line ends each.
    // Nothing follows the signature, so the next record starts directly behind it, and with an
    // empty signature the record ends in the second separator.
    static std::string Record(const std::string& xml, const std::string& signText,
                              const std::string& signature) {
        return CrLf(xml) + "\r\n\r\n" + CrLf(signText) + "\r\n\r\n" + signature;
    }

    std::vector<std::string> files_;
};

TEST_F(EntryExportTest, SigningsAndVerificationsAppendTheirRecords) {
    Invoice004Options options;
    options.fpdm = "9900000001";
    const std::string signFile = LogFile(options.fpdm, "_sign.log");
    const std::string verifyFile = LogFile(options.fpdm, "_verifysign.log");
    const std::string xml = Invoice004(options);
    const std::string signText = InspectInvoice(xml.c_str()).signText;

    char signature[VARNOTTE_SIGNATURE_CAPACITY] = "";
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY] = "";
    ASSERT_EQ(SignEX("1234", xml.c_str(), signature, errorMsg), 0);
    ASSERT_EQ(SignEX("1234", xml.c_str(), signature, errorMsg), 0);
    // signature comes from the second call but stands in both expected records. That works because
    // the fake device gives the same signature for the same sign text.
    const std::string record = Record(xml, signText, signature);
    EXPECT_TRUE(testing::ReadFileBytes(signFile) == record + record);

    options.qmz = signature;
    const std::string signedXml = Invoice004(options);
    ASSERT_EQ(VerifySignEX(signedXml.c_str(), errorMsg), 0);
    EXPECT_TRUE(testing::ReadFileBytes(verifyFile) == Record(signedXml, signText, signature));
}

TEST_F(EntryExportTest, FailedSigningRecordEndsAfterTheSignText) {
    Invoice004Options options;
    options.fpdm = "9900000002";
    const std::string signFile = LogFile(options.fpdm, "_sign.log");
    const std::string xml = Invoice004(options);
    fake::SetResult("Crypt_Login", 0x0A000024);
    // The buffer starts with a text of its own to show two things: a failed signing leaves it
    // unchanged, and its content does not slip into the record.
    char signature[VARNOTTE_SIGNATURE_CAPACITY] = "stale signature";
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY] = "";
    EXPECT_EQ(SignEX("0000", xml.c_str(), signature, errorMsg), 0x0A000024);
    EXPECT_STREQ(signature, "stale signature");
    EXPECT_TRUE(testing::ReadFileBytes(signFile) ==
                Record(xml, InspectInvoice(xml.c_str()).signText, ""));
}

TEST_F(EntryExportTest, EightThreadsSigningTheSameInvoiceLeaveEveryRecord) {
    Invoice004Options options;
    options.fpdm = "9900000003";
    const std::string signFile = LogFile(options.fpdm, "_sign.log");
    const std::string xml = Invoice004(options);
    const int threads = 8, signingsEach = 100;
    std::vector<std::thread> pool;
    // Each thread counts in its own element, so no lock is needed. The lambda takes t by value
    // because the loop changes it, and the rest by reference, which holds because all threads are
    // joined before these locals go away.
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            char signature[VARNOTTE_SIGNATURE_CAPACITY];
            char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY];
            for (int i = 0; i < signingsEach; ++i) {
                failures[t] += SignEX("1234", xml.c_str(), signature, errorMsg) != 0;
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    EXPECT_EQ(failures, std::vector<int>(threads, 0));
    // The signature buffers are local to the threads, so the expected signature is computed from
    // the fake device instead.
    const std::string record =
        Record(xml, InspectInvoice(xml.c_str()).signText,
               fake::Base64(fake::DefaultSignature(InspectInvoice(xml.c_str()).signText)));
    const std::string bytes = testing::ReadFileBytes(signFile);
    // 8 threads with 100 signings each must leave 800 records. A lost record shows here as a
    // readable difference in size.
    EXPECT_EQ(bytes.size(), record.size() * threads * signingsEach);
    std::string expected;
    for (int i = 0; i < threads * signingsEach; ++i) {
        expected += record;
    }
    // All records are identical, so the order in which threads write does not matter, but a record
    // broken up by another one would differ here even when the size is right.
    EXPECT_TRUE(bytes == expected);
}

} // namespace
} // namespace varnotte
