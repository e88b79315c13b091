// The exports as a host calls them, linked statically against the recording fake: arguments
// reach the device operation unchanged, results and messages come back unchanged, and each
// call stands on its own.
#include "fake_device.h"
#include "invoice_004.h"
#include "varnotte.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fake = varnotte::fake;

// Fill byte of the buffers before a call. Text() takes a buffer of nothing but this byte as
// unwritten, so an expected text must not consist of 'Z' alone.
constexpr char kSentinel = '\x5A';

// Neither buffer has a zero inside at the start, so a call that writes a text without ending it is
// seen: the fill bytes behind it become part of the text that is compared.
struct Buffers {
    std::string out = std::string(VARNOTTE_SIGNATURE_CAPACITY, kSentinel);
    std::string err = std::string(VARNOTTE_ERROR_MSG_CAPACITY, kSentinel);
    static std::string Text(const std::string& buffer) {
        // The result is built from c_str() and ends at the first zero: "item 83", a zero and fill
        // bytes read as "item 83". An empty text that was written reads as "", not as
        // "(untouched)".
        return buffer.find_first_not_of(kSentinel) == std::string::npos ? "(untouched)"
                                                                        : buffer.c_str();
    }
};

// One export call with what it must leave behind: its result, the calls it makes on the fake in
// their order, and the text of both buffers.
struct ExportCase {
    const char* name;
    // Takes both buffers so that one signature fits all rows; rows for exports without an output
    // buffer ignore out, which then has to stay untouched.
    std::function<int(char* out, char* err)> call;
    const char* failingFunction; // scripted to fail with 0x0A000042, or null
    int result;
    std::vector<std::string> calls;
    std::string out;
    std::string err;
};

// GoogleTest prints a parameter through operator<< when there is one, so a failing row shows its
// name.
std::ostream& operator<<(std::ostream& o, const ExportCase& c) { return o << c.name; }

// In decimal 167772226, the form in which the code turns up in the trace line of Crypt_GetErrorMsg
// and in the fake's text.
constexpr int kCode = 0x0A000042;
// Has to stay above kExportCases: strings at namespace scope are initialised in the order of their
// definitions, and the table copies this one.
const std::string kCodeText = "fake error " + std::to_string(kCode);

// Handles count up from 101, so ChangePasswordEX, which opens the device twice, changes the PIN on
// 102. Where a device step fails, its message is fetched while the connection is still open,
// before Crypt_Logout and Crypt_CloseDevice.
const ExportCase kExportCases[] = {
    {"OpenDeviceEXPassesTheProvider",
     [](char*, char* err) { return OpenDeviceEX("Other CSP", err); },
     nullptr,
     0,
     {"Crypt_OpenDevice(\"\", \"Other CSP\", 1, 0)", "Crypt_CloseDevice(101)"},
     "(untouched)",
     "(untouched)"},
    {"VerifyPasswordEXPassesThePin",
     [](char*, char* err) { return VerifyPasswordEX("8642", err); },
     "Crypt_Login",
     kCode,
     {"Crypt_OpenDevice(\"\", \"MIRVO CSP V1.0\", 1, 0)", "Crypt_Login(101, \"8642\")",
      "Crypt_GetErrorMsg(167772226, 256)", "Crypt_CloseDevice(101)"},
     "(untouched)",
     kCodeText},
    {"ChangePasswordEXPassesBothPins",
     [](char*, char* err) { return ChangePasswordEX("old", "new", err); },
     "Crypt_ChangePin",
     kCode,
     {"Crypt_OpenDevice", "Crypt_Login", "Crypt_Logout", "Crypt_CloseDevice", "Crypt_OpenDevice",
      "Crypt_Login", "Crypt_ChangePin(102, \"old\", \"new\")", "Crypt_GetErrorMsg", "Crypt_Logout",
      "Crypt_CloseDevice"},
     "(untouched)",
     kCodeText},
    {"SignDataEXWritesTheSignature",
     [](char* out, char* err) { return SignDataEX("1", "data", out, err); },
     nullptr,
     0,
     {"Crypt_OpenDevice", "Crypt_Login(101, \"1\")",
      "Crypt_SignData(101, \"data\", 4, 6, 0, 0, zeroed 8192)", "Crypt_BinaryToBase64String",
      "Crypt_Logout", "Crypt_CloseDevice"},
     fake::Base64("sig:data"),
     "(untouched)"},
    {"SignDataEXFailureLeavesTheSignature",
     [](char* out, char* err) { return SignDataEX("1", "data", out, err); },
     "Crypt_SignData",
     kCode,
     {"Crypt_OpenDevice", "Crypt_Login", "Crypt_SignData", "Crypt_GetErrorMsg", "Crypt_Logout",
      "Crypt_CloseDevice"},
     "(untouched)",
     kCodeText},
    {"VerifySignDataEXPassesSignatureAndData",
     [](char*, char* err) { return VerifySignDataEX("c2lnOmRhdGE=", "data", err); },
     nullptr,
     0,
     {"Crypt_Base64StringToBinary(\"c2lnOmRhdGE=\", 12, zeroed 8192)", "Crypt_OpenDevice",
      "Crypt_ReadCert", "Crypt_VerifySignedData", "Crypt_CloseDevice"},
     "(untouched)",
     "(untouched)"},
    {"VerifySignDataEXMismatch",
     [](char*, char* err) { return VerifySignDataEX("c2lnOmRhdGE=", "date", err); },
     nullptr,
     fake::kMismatch,
     {"Crypt_Base64StringToBinary", "Crypt_OpenDevice", "Crypt_ReadCert", "Crypt_VerifySignedData",
      "Crypt_GetErrorMsg", "Crypt_CloseDevice"},
     "(untouched)",
     "fake error " + std::to_string(fake::kMismatch)},
    {"GetCertInfoExPassesTheSelector",
     [](char* out, char* err) { return GetCertInfoEx(83, out, err); },
     nullptr,
     0,
     {"Crypt_OpenDevice", "Crypt_ReadCert",
      "GetCertInfo(16, <66616b652d6365727469666963617465>, "
      "83, 0, zeroed 8192)",
      "Crypt_CloseDevice"},
     "item 83",
     "(untouched)"},
    {"GetCertInfoExNegativeSelector",
     [](char* out, char* err) { return GetCertInfoEx(-1, out, err); },
     nullptr,
     VARNOTTE_ERR_CERT_ITEM,
     {},
     "(untouched)",
     // 解析证书数据索引号错误！
     "\xBD\xE2\xCE\xF6\xD6\xA4\xCA\xE9\xCA\xFD\xBE\xDD\xCB\xF7\xD2\xFD\xBA\xC5\xB4\xED\xCE\xF3"
     "\xA3\xA1"},
};

class Exports : public testing::TestWithParam<ExportCase> {};

// Expected calls are full trace lines or bare function names where the arguments do not matter.
TEST_P(Exports, ArgumentsInResultsOut) {
    const ExportCase& c = GetParam();
    // The fake's state outlives a single call, so a row has to start from a reset; the expected
    // handle 101 depends on it.
    fake::Reset();
    // A null name leaves all steps of the fake at their default results. The failure has to be
    // scripted before the call below.
    if (c.failingFunction != nullptr) {
        fake::SetResult(c.failingFunction, kCode);
    }
    Buffers buffers;
    EXPECT_EQ(c.call(buffers.out.data(), buffers.err.data()), c.result);
    // Both lists are read after the call and describe the same calls, one with arguments and one
    // as bare names, so one index serves both.
    const std::vector<std::string> trace = fake::Trace();
    const std::vector<std::string> names = fake::CallNames();
    // Stops the test on a difference, because the loop below indexes c.calls by positions of the
    // trace.
    ASSERT_EQ(trace.size(), c.calls.size());
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // A parenthesis marks a full trace line: "Crypt_Login(101, \"1\")" is compared with its
        // arguments, "Crypt_Login" by name alone.
        const bool isName = c.calls[i].find('(') == std::string::npos;
        EXPECT_EQ(isName ? names[i] : trace[i], c.calls[i]) << "call " << i;
    }
    EXPECT_EQ(Buffers::Text(buffers.out), c.out);
    EXPECT_EQ(Buffers::Text(buffers.err), c.err);
}

INSTANTIATE_TEST_SUITE_P(Device, Exports, testing::ValuesIn(kExportCases),
                         [](const testing::TestParamInfo<ExportCase>& row) {
                             // Becomes part of the test's name, so row names have to be unique and
                             // made of letters, digits and underscores.
                             return std::string(row.param.name);
                         });

// A host that passes a null output buffer gets -1005 at once: no device call, no write
// through the null pointer, the message wherever errorMsg is there.
struct NullBufferCase {
    const char* name;
    std::function<int(char* out, char* err)> call;
    // Says which pointers are replaced by null. The other one is a real buffer, so the row also
    // shows whether the message went there.
    bool isOutNull;
    bool isErrNull;
};

std::ostream& operator<<(std::ostream& o, const NullBufferCase& c) { return o << c.name; }

// Lives for the whole run, so c_str() stays valid during the calls, and the lambdas below reach it
// without a capture.
const std::string kInvoice = varnotte::testing::Invoice004();
// 输出缓冲区为空！
const std::string kNullBufferText =
    "\xCA\xE4\xB3\xF6\xBB\xBA\xB3\xE5\xC7\xF8\xCE\xAA\xBF\xD5\xA3\xA1";

// These three are named functions because each serves several rows, which differ only in the
// pointers that are null.
int CallSignEX(char* out, char* err) { return SignEX("1", kInvoice.c_str(), out, err); }
int CallSignDataEX(char* out, char* err) { return SignDataEX("1", "data", out, err); }
int CallGetCertInfoEx(char* out, char* err) { return GetCertInfoEx(21, out, err); }

// In a "Both" row there is no place for the message, so the result is all the host gets. The last
// row uses selector -1, which gives VARNOTTE_ERR_CERT_ITEM when both buffers are there.
const NullBufferCase kNullBufferCases[] = {
    {"OpenDeviceEXErrorMsg", [](char*, char* err) { return OpenDeviceEX("MIRVO CSP V1.0", err); },
     false, true},
    {"VerifyPasswordEXErrorMsg", [](char*, char* err) { return VerifyPasswordEX("1", err); }, false,
     true},
    {"ChangePasswordEXErrorMsg", [](char*, char* err) { return ChangePasswordEX("1", "2", err); },
     false, true},
    {"SignEXSignature", CallSignEX, true, false},
    {"SignEXErrorMsg", CallSignEX, false, true},
    {"SignEXBoth", CallSignEX, true, true},
    {"VerifySignEXErrorMsg", [](char*, char* err) { return VerifySignEX(kInvoice.c_str(), err); },
     false, true},
    {"SignDataEXSignature", CallSignDataEX, true, false},
    {"SignDataEXErrorMsg", CallSignDataEX, false, true},
    {"SignDataEXBoth", CallSignDataEX, true, true},
    {"VerifySignDataEXErrorMsg",
     [](char*, char* err) { return VerifySignDataEX("c2lnOmRhdGE=", "data", err); }, false, true},
    {"GetCertInfoExCertInfo", CallGetCertInfoEx, true, false},
    {"GetCertInfoExErrorMsg", CallGetCertInfoEx, false, true},
    {"GetCertInfoExBoth", CallGetCertInfoEx, true, true},
    // The selector is not checked first: a null buffer is the first answer.
    {"GetCertInfoExBadSelectorNullCertInfo",
     [](char* out, char* err) { return GetCertInfoEx(-1, out, err); }, true, false},
};

class NullOutputBuffer : public testing::TestWithParam<NullBufferCase> {};

TEST_P(NullOutputBuffer, ReturnsMinus1005WithoutTouchingTheDevice) {
    const NullBufferCase& c = GetParam();
    fake::Reset();
    // The buffers exist even where null is passed in their place, so the checks at the end can
    // read them in all rows.
    Buffers buffers;
    char* out = c.isOutNull ? nullptr : buffers.out.data();
    char* err = c.isErrNull ? nullptr : buffers.err.data();
    EXPECT_EQ(c.call(out, err), VARNOTTE_ERR_NULL_BUFFER);
    // An empty trace also rules out Crypt_GetErrorMsg: the message for this code does not come
    // from the device library.
    EXPECT_TRUE(fake::Trace().empty());
    EXPECT_EQ(Buffers::Text(buffers.out), "(untouched)");
    // With out null and err given, as in SignEXSignature, the message is expected; with err null
    // the unused buffer must still hold its fill bytes.
    EXPECT_EQ(Buffers::Text(buffers.err), c.isErrNull ? "(untouched)" : kNullBufferText);
}

INSTANTIATE_TEST_SUITE_P(Exports, NullOutputBuffer, testing::ValuesIn(kNullBufferCases),
                         [](const testing::TestParamInfo<NullBufferCase>& row) {
                             return std::string(row.param.name);
                         });

// Signs before and after an OpenDeviceEX call and expects the same steps and the same signature
// both times, so signing does not depend on that call.
TEST(Exports, OpenDeviceEXIsNoPrerequisite) {
    fake::Reset();
    Buffers first, second;
    EXPECT_EQ(SignDataEX("1", "x", first.out.data(), first.err.data()), 0);
    EXPECT_EQ(OpenDeviceEX("MIRVO CSP V1.0", second.err.data()), 0);
    EXPECT_EQ(SignDataEX("1", "x", second.out.data(), second.err.data()), 0);
    // Compares the whole buffers, fill bytes included, so a stray write behind one of the
    // signatures would show too.
    EXPECT_EQ(first.out, second.out);
    const std::vector<std::string> sign = {"Crypt_OpenDevice", "Crypt_Login",
                                           "Crypt_SignData",   "Crypt_BinaryToBase64String",
                                           "Crypt_Logout",     "Crypt_CloseDevice"};
    // Six names, then two, then six again. Names are compared and not trace lines, because the
    // handle changes from one connection to the next.
    std::vector<std::string> expected = sign;
    expected.insert(expected.end(), {"Crypt_OpenDevice", "Crypt_CloseDevice"});
    expected.insert(expected.end(), sign.begin(), sign.end());
    EXPECT_EQ(fake::CallNames(), expected);
}

#ifndef _WIN32
// Without a desktop the box is the text on standard error, confirmed at once.
TEST(MyMessageBox, WritesTheTextToStandardErrorAndConfirms) {
    for (const char* text : {"\xC7\xA9\xC3\xFB ok", ""}) {
        // Capturing has to start before the call and ends with GetCapturedStderr. GoogleTest
        // allows one capture of the stream at a time, so the two stay paired in each round.
        testing::internal::CaptureStderr();
        EXPECT_EQ(MyMessageBox(text), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(text) + "\n");
    }
}
#endif

} // namespace
