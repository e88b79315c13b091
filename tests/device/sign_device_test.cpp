// CSignDevice against the recording fake: the exact library calls of every operation, on
// success and when each step fails, and what reaches the caller's buffers.
#include "device/sign_device.h"
#include "fake_device.h"

#include <climits>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using varnotte::CSignDevice;
namespace fake = varnotte::fake;

// Marks bytes that no call has written. A text made of this byte alone could not be told from an
// untouched buffer if its zero were missing.
constexpr char kSentinel = '\x5A';
// Lies behind the capacity in the same vector, so a write a few bytes too far lands in memory the
// test owns and can check.
constexpr std::size_t kGuard = 64; // bytes past each documented capacity that must stay as set

// 签名信息为空！
const std::string kEmptySignatureMsg = "\xC7\xA9\xC3\xFB\xD0\xC5\xCF\xA2\xCE\xAA\xBF\xD5\xA3\xA1";
// 解析证书数据索引号错误！
const std::string kCertItemMsg = "\xBD\xE2\xCE\xF6\xD6\xA4\xCA\xE9\xCA\xFD\xBE\xDD\xCB\xF7\xD2"
                                 "\xFD\xBA\xC5\xB4\xED\xCE\xF3\xA3\xA1";

// The caller's buffers at their documented capacities, plus a guard, all set to a sentinel.
struct CallerBuffers {
    std::vector<char> out = std::vector<char>(8192 + kGuard, kSentinel);
    // 257 is the 256 bytes the library may fill plus the terminating zero.
    std::vector<char> err = std::vector<char>(257 + kGuard, kSentinel);

    // Checks from the given offset to the end of the guard. An offset at or behind the end leaves
    // nothing to check and gives true.
    static bool IsUntouched(const std::vector<char>& buffer, std::size_t from = 0) {
        for (std::size_t i = from; i < buffer.size(); ++i) {
            if (buffer[i] != kSentinel) {
                return false;
            }
        }
        return true;
    }
    // The zero-terminated text at the start, and nothing written after its zero.
    static std::optional<std::string> Text(const std::vector<char>& buffer) {
        // Keeps "nothing written" apart from "an empty text written": the first gives nullopt, the
        // second "", and the tables below expect one or the other.
        if (IsUntouched(buffer)) {
            return std::nullopt;
        }
        const std::string text(buffer.data());
        // The first byte checked is the one behind the zero: for a message of 256 bytes that is
        // offset 257, the start of the guard. EXPECT is used since ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_TRUE(IsUntouched(buffer, text.size() + 1)) << "written past the text's zero";
        return text;
    }
};

// Trace lines.
std::string Open(const std::string& provider = "MIRVO CSP V1.0") {
    // The default is the provider that operations without a provider argument must open;
    // OpenDevice rows pass their own.
    return "Crypt_OpenDevice(\"\", \"" + provider + "\", 1, 0)";
}
// 101 is the fake's first handle after a reset. A second connection within the same test gets 102
// and has to be named.
std::string Close(int handle = 101) { return "Crypt_CloseDevice(" + std::to_string(handle) + ")"; }
std::string Login(const std::string& pin = "1234", int handle = 101) {
    return "Crypt_Login(" + std::to_string(handle) + ", \"" + pin + "\")";
}
std::string Logout(int handle = 101) { return "Crypt_Logout(" + std::to_string(handle) + ")"; }
// 256 is the size offered to the library, one less than the caller's buffer, which leaves room for
// the zero.
std::string Msg(int code) { return "Crypt_GetErrorMsg(" + std::to_string(code) + ", 256)"; }
std::string ErrText(int code) { return "fake error " + std::to_string(code); }

// The strings from here on build on each other, so their order matters: a string used before its
// own initialisation would go into the expected lines wrongly.
const std::string kSigBytes = fake::DefaultSignature("abc"); // what the fake signs "abc" to
// Seven signature bytes make three Base64 groups of four characters, the length 12 that
// kFromBase64 expects.
const std::string kSigText = fake::Base64(kSigBytes);
// The length 3 is that of "abc" without its zero. "zeroed 8192" means that the output buffer must
// be handed over cleared and with that size.
const std::string kSign = "Crypt_SignData(101, \"abc\", 3, 6, 0, 0, zeroed 8192)";
const std::string kToBase64 =
    "Crypt_BinaryToBase64String(" + fake::Hex(kSigBytes) + ", 7, 64, zeroed 8192)";
const std::string kFromBase64 = "Crypt_Base64StringToBinary(\"" + kSigText + "\", 12, zeroed 8192)";
const std::string kReadCert = "Crypt_ReadCert(101, 2, zeroed 8192)";
const std::string kCertHex = fake::Hex(fake::kDefaultCertificate);
// Takes the decoded signature with its length 7, the text with its length 3 and the certificate
// with its length 16, so a mixed-up pair of pointer and length shows in the line.
const std::string kVerify = "Crypt_VerifySignedData(101, " + fake::Hex(kSigBytes) +
                            ", 7, 0, \"abc\", 3, " + kCertHex + ", 16)";
const std::string kCertItem = "GetCertInfo(16, " + kCertHex + ", 21, 0, zeroed 8192)";
// The complete check of a PIN on a connection of its own. ChangePassword must run exactly this
// before it opens its second connection, so its rows start with it.
const std::vector<std::string> kVerifyPinTrace = {Open(), Login(), Logout(), Close()};

// One template names the rows of all the tables here; it only needs a member called name that
// converts to a string.
template <typename Row> std::string RowName(const testing::TestParamInfo<Row>& row) {
    return row.param.name;
}

// Rows print as their names when a case fails.
template <typename Row>
auto operator<<(std::ostream& out, const Row& row) -> decltype(row.name, out) {
    // The return type mentions row.name, so the template drops out for types without that member
    // and does not compete with the standard output operators. The comma makes the type that of
    // out.
    return out << row.name;
}

// One scripted failure. callIndex counts the calls of that function from 0: {"Crypt_Login", 1, 6}
// lets the first login pass and the second return 6.
struct Step {
    const char* function;
    int callIndex; // -1: every call
    int result;
};

using Operation = int (*)(CSignDevice&, char* out, char* err);

// One run of an operation against a script. The trace is compared in full, so a missing, extra or
// reordered library call fails the row.
struct Case {
    const char* name;
    // A plain function pointer: the named functions below fit it, and so do lambdas without
    // captures.
    Operation run;
    std::vector<Step> script;
    std::vector<std::string> trace;
    int result;
    std::optional<std::string> errorMsg; // nullopt: untouched
    std::optional<std::string> output;   // nullopt: untouched
};

// Takes a by value and appends to the copy, so kVerifyPinTrace stays as it is for the next row.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These functions bring the operations to one signature with fixed inputs that match the trace
// strings above; changing an input here means changing those strings as well.
int OpenProvider(CSignDevice& d, char*, char* err) { return d.OpenDevice("Prov X", err); }
int VerifyPin(CSignDevice& d, char*, char* err) { return d.VerifyPassword("1234", err); }
int ChangePin(CSignDevice& d, char*, char* err) { return d.ChangePassword("1234", "5678", err); }
int Sign(CSignDevice& d, char* out, char* err) { return d.SignData("1234", "abc", out, err); }
int Verify(CSignDevice& d, char*, char* err) {
    // The signature is the one the fake makes for "abc", so without a scripted failure the
    // verification succeeds.
    return d.VerifySignData(kSigText.c_str(), "abc", err);
}
int CertItem(CSignDevice& d, char* out, char* err) { return d.ReadCertInfo(21, out, err); }

// The change happens on the second connection, hence handle 102 and not 101.
const std::string kSecondChange = "Crypt_ChangePin(102, \"1234\", \"5678\")";

// The rows hold the clean-up rules: a close follows only a successful open, a logout only a
// successful login, and the message is fetched before either. With -8 from Crypt_ChangePin the
// order is message, logout, close. Codes of both signs count as failures and come back unchanged;
// most rows have a code of their own, so a result points to its step.
const Case kCases[] = {
    {"OpenDeviceOpensTheNamedProviderAndCloses",
     OpenProvider,
     {},
     {Open("Prov X"), Close()},
     0,
     std::nullopt,
     std::nullopt},
    {"OpenDeviceFailureGivesItsMessage",
     OpenProvider,
     {{"Crypt_OpenDevice", -1, -7}},
     {Open("Prov X"), Msg(-7)},
     -7,
     ErrText(-7),
     std::nullopt},
    {"OpenDeviceNullProviderReadsEmpty",
     [](CSignDevice& d, char*, char* err) { return d.OpenDevice(nullptr, err); },
     {},
     {Open(""), Close()},
     0,
     std::nullopt,
     std::nullopt},

    {"VerifyPasswordLogsInOutAndCloses",
     VerifyPin,
     {},
     kVerifyPinTrace,
     0,
     std::nullopt,
     std::nullopt},
    {"VerifyPasswordOpenFailsNothingToUndo",
     VerifyPin,
     {{"Crypt_OpenDevice", -1, INT_MIN}},
     {Open(), Msg(INT_MIN)},
     INT_MIN,
     ErrText(INT_MIN),
     std::nullopt},
    {"WrongPinLeavesDeviceClosedWithoutLogout",
     VerifyPin,
     {{"Crypt_Login", -1, 0x0A00000B}},
     {Open(), Login(), Msg(0x0A00000B), Close()},
     0x0A00000B,
     ErrText(0x0A00000B),
     std::nullopt},
    {"VerifyPasswordNullPinReadsEmpty",
     [](CSignDevice& d, char*, char* err) { return d.VerifyPassword(nullptr, err); },
     {},
     {Open(), Login(""), Logout(), Close()},
     0,
     std::nullopt,
     std::nullopt},

    {"ChangePasswordChecksThenChangesOnASecondConnection",
     ChangePin,
     {},
     Concat(kVerifyPinTrace, {Open(), Login("1234", 102), kSecondChange, Logout(102), Close(102)}),
     0,
     std::nullopt,
     std::nullopt},
    {"ChangePasswordFirstOpenFails",
     ChangePin,
     {{"Crypt_OpenDevice", 0, 3}},
     {Open(), Msg(3)},
     3,
     ErrText(3),
     std::nullopt},
    {"ChangePasswordWrongOldPinNeverOpensTheSecond",
     ChangePin,
     {{"Crypt_Login", 0, 4}},
     {Open(), Login(), Msg(4), Close()},
     4,
     ErrText(4),
     std::nullopt},
    {"ChangePasswordSecondOpenFails",
     ChangePin,
     {{"Crypt_OpenDevice", 1, 5}},
     Concat(kVerifyPinTrace, {Open(), Msg(5)}),
     5,
     ErrText(5),
     std::nullopt},
    {"ChangePasswordSecondLoginFailsClosesOnly",
     ChangePin,
     {{"Crypt_Login", 1, 6}},
     Concat(kVerifyPinTrace, {Open(), Login("1234", 102), Msg(6), Close(102)}),
     6,
     ErrText(6),
     std::nullopt},
    {"RefusedNewPinLogsOutAndClosesOnce",
     ChangePin,
     {{"Crypt_ChangePin", -1, -8}},
     Concat(kVerifyPinTrace,
            {Open(), Login("1234", 102), kSecondChange, Msg(-8), Logout(102), Close(102)}),
     -8,
     ErrText(-8),
     std::nullopt},
    {"ChangePasswordNullPinsReadEmpty",
     [](CSignDevice& d, char*, char* err) { return d.ChangePassword(nullptr, nullptr, err); },
     {},
     {Open(), Login(""), Logout(), Close(), Open(), Login("", 102),
      "Crypt_ChangePin(102, \"\", \"\")", Logout(102), Close(102)},
     0,
     std::nullopt,
     std::nullopt},

    {"SignDataSignsAndConvertsToBase64",
     Sign,
     {},
     {Open(), Login(), kSign, kToBase64, Logout(), Close()},
     0,
     std::nullopt,
     kSigText},
    {"SignDataOpenFails",
     Sign,
     {{"Crypt_OpenDevice", -1, 9}},
     {Open(), Msg(9)},
     9,
     ErrText(9),
     std::nullopt},
    {"SignDataWrongPinNeitherSignsNorLogsOut",
     Sign,
     {{"Crypt_Login", -1, 10}},
     {Open(), Login(), Msg(10), Close()},
     10,
     ErrText(10),
     std::nullopt},
    {"SignDataSigningFailsLogsOutAndCloses",
     Sign,
     {{"Crypt_SignData", -1, 11}},
     {Open(), Login(), kSign, Msg(11), Logout(), Close()},
     11,
     ErrText(11),
     std::nullopt},
    {"SignDataBase64FailureIsNotDetected",
     Sign,
     {{"Crypt_BinaryToBase64String", -1, 12}},
     {Open(), Login(), kSign, kToBase64, Logout(), Close()},
     0,
     std::nullopt,
     ""},
    {"SignDataNullInputsSignZeroBytes",
     [](CSignDevice& d, char* out, char* err) { return d.SignData(nullptr, nullptr, out, err); },
     {},
     {Open(), Login(""), "Crypt_SignData(101, \"\", 0, 6, 0, 0, zeroed 8192)",
      "Crypt_BinaryToBase64String(<7369673a>, 4, 64, zeroed 8192)", Logout(), Close()},
     0,
     std::nullopt,
     fake::Base64("sig:")},

    {"VerifySignDataDecodesOpensReadsVerifiesCloses",
     Verify,
     {},
     {kFromBase64, Open(), kReadCert, kVerify, Close()},
     0,
     std::nullopt,
     std::nullopt},
    {"VerifySignDataOpenFails",
     Verify,
     {{"Crypt_OpenDevice", -1, 13}},
     {kFromBase64, Open(), Msg(13)},
     13,
     ErrText(13),
     std::nullopt},
    {"VerifySignDataCertReadFails",
     Verify,
     {{"Crypt_ReadCert", -1, 14}},
     {kFromBase64, Open(), kReadCert, Msg(14), Close()},
     14,
     ErrText(14),
     std::nullopt},
    {"FailedVerificationClosesOnceWithoutLogout",
     Verify,
     {{"Crypt_VerifySignedData", -1, 15}},
     {kFromBase64, Open(), kReadCert, kVerify, Msg(15), Close()},
     15,
     ErrText(15),
     std::nullopt},
    {"EmptySignatureTouchesNoLibrary",
     [](CSignDevice& d, char*, char* err) { return d.VerifySignData("", "abc", err); },
     {},
     {},
     -1003,
     kEmptySignatureMsg,
     std::nullopt},
    {"NullSignatureReadsEmpty",
     [](CSignDevice& d, char*, char* err) { return d.VerifySignData(nullptr, "abc", err); },
     {},
     {},
     -1003,
     kEmptySignatureMsg,
     std::nullopt},
    {"VerifySignDataNullDataIsZeroBytes",
     [](CSignDevice& d, char*, char* err) {
         // The temporary string lives until the call returns, so c_str() is valid throughout. Its
         // 4 bytes give the 8 characters in the expected line below.
         return d.VerifySignData(fake::Base64("sig:").c_str(), nullptr, err);
     },
     {},
     {"Crypt_Base64StringToBinary(\"c2lnOg==\", 8, zeroed 8192)", Open(), kReadCert,
      "Crypt_VerifySignedData(101, <7369673a>, 4, 0, \"\", 0, " + kCertHex + ", 16)", Close()},
     0,
     std::nullopt,
     std::nullopt},

    {"ReadCertInfoReadsTheItem",
     CertItem,
     {},
     {Open(), kReadCert, kCertItem, Close()},
     0,
     std::nullopt,
     "item 21"},
    {"ReadCertInfoOpenFails",
     CertItem,
     {{"Crypt_OpenDevice", -1, 16}},
     {Open(), Msg(16)},
     16,
     ErrText(16),
     std::nullopt},
    {"ReadCertInfoCertReadFails",
     CertItem,
     {{"Crypt_ReadCert", -1, 17}},
     {Open(), kReadCert, Msg(17), Close()},
     17,
     ErrText(17),
     std::nullopt},
    {"ItemDecodingFailureTakesTheDeviceMessage",
     CertItem,
     {{"GetCertInfo", -1, -18}},
     {Open(), kReadCert, kCertItem, Msg(-18), Close()},
     -18,
     ErrText(-18),
     std::nullopt},
};

class DeviceSequence : public testing::TestWithParam<Case> {};

TEST_P(DeviceSequence, CallsResultAndBuffers) {
    const Case& c = GetParam();
    fake::Reset();
    // The script has to be in place before the operation runs. A negative index sets the result
    // for all calls of the function, otherwise only the call at that index is changed.
    for (const Step& step : c.script) {
        if (step.callIndex < 0) {
            fake::SetResult(step.function, step.result);
        } else {
            fake::SetResultAt(step.function, step.callIndex, step.result);
        }
    }
    CallerBuffers buffers;
    CSignDevice device;
    // The operation has to run before the checks below, which look at what it left in the fake and
    // in the buffers.
    EXPECT_EQ(c.run(device, buffers.out.data(), buffers.err.data()), c.result);
    EXPECT_EQ(fake::Trace(), c.trace);
    // Two optionals are equal when both are empty or both hold the same text, so nullopt in a row
    // demands an untouched buffer and "" a written, empty one.
    EXPECT_EQ(CallerBuffers::Text(buffers.err), c.errorMsg);
    EXPECT_EQ(CallerBuffers::Text(buffers.out), c.output);
}

INSTANTIATE_TEST_SUITE_P(Operations, DeviceSequence, testing::ValuesIn(kCases), RowName<Case>);

// Only the seven selectors reach the device; every other value is refused before it.
class CertSelector : public testing::TestWithParam<int> {};

TEST_P(CertSelector, RefusedWithoutDeviceAccess) {
    fake::Reset();
    CallerBuffers buffers;
    CSignDevice device;
    EXPECT_EQ(device.ReadCertInfo(GetParam(), buffers.out.data(), buffers.err.data()), -1004);
    // An empty trace means that the device was not even opened and that the message did not come
    // from Crypt_GetErrorMsg.
    EXPECT_TRUE(fake::Trace().empty());
    EXPECT_EQ(CallerBuffers::Text(buffers.err), kCertItemMsg);
    // Checks the guard too. The certificate buffer is not even set to an empty text when the
    // selector is refused.
    EXPECT_TRUE(CallerBuffers::IsUntouched(buffers.out));
}

// Has the direct neighbours of the accepted values, such as 20 and 23 around 21 and 22, 24 and 26
// around 25, or 82 and 85 around 83 and 84, and both ends of int.
INSTANTIATE_TEST_SUITE_P(Refused, CertSelector,
                         testing::Values(INT_MIN, -21, -1, 0, 1, 20, 23, 24, 26, 28, 70, 72, 82, 85,
                                         121, INT_MAX));

TEST(CertSelectorAccepted, EachReachesTheCertificateLibrary) {
    for (const int item : {21, 22, 25, 27, 71, 83, 84}) {
        // Resets in each round, so the trace holds one operation and its indices start again at 0.
        fake::Reset();
        CallerBuffers buffers;
        CSignDevice device;
        EXPECT_EQ(device.ReadCertInfo(item, buffers.out.data(), buffers.err.data()), 0);
        // Index 2 follows the open and the certificate read. at() throws when the trace is
        // shorter, so a selector refused too early fails the test and does not read past the end.
        EXPECT_EQ(fake::Trace().at(2), "GetCertInfo(16, " + kCertHex + ", " + std::to_string(item) +
                                           ", 0, zeroed 8192)");
        EXPECT_EQ(CallerBuffers::Text(buffers.out), "item " + std::to_string(item));
    }
}

// The library's message as it stands: count bytes of it, bounded by the 256-byte buffer.
struct MessageCase {
    const char* name;
    std::string text; // what the library writes (cut to the 256 bytes offered)
    // May be zero, negative or larger than the text, and decides alone how much of the buffer is
    // used: "abcdef" with 3 gives "abc".
    int count;        // what it returns
    std::string expected;
};

// A count of zero or less gives "", a count up to 256 that many bytes, and a larger one 256 bytes.
// With 300 the zero then stands at offset 256, the last byte of the caller's 257. INT_MAX leaves
// no room for adding one to the count before it is bounded.
const MessageCase kMessageCases[] = {
    {"ZeroCountGivesEmpty", "written anyway", 0, ""},
    {"NegativeCountGivesEmpty", "written anyway", -1, ""},
    {"CountSelectsThePrefix", "abcdef", 3, "abc"},
    {"GbkTextCopiedAsBytes", "\xC3\xDC\xC2\xEB\xB4\xED", 6, "\xC3\xDC\xC2\xEB\xB4\xED"},
    {"Exactly256Bytes", std::string(256, 'm'), 256, std::string(256, 'm')},
    {"CountAbove256CopiesTheBuffer", std::string(300, 'n'), 300, std::string(256, 'n')},
    {"HugeCountCopiesTheBuffer", std::string(256, 'h'), INT_MAX, std::string(256, 'h')},
};

class MessageCopy : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageCopy, DirectAndThroughAFailingStep) {
    const MessageCase& c = GetParam();
    // One object serves both blocks; what separates them is the reset of the fake and a fresh set
    // of buffers.
    CSignDevice device;
    {
        fake::Reset();
        fake::SetMessage(-5, c.text, c.count);
        CallerBuffers buffers;
        // The result is the number of bytes copied and not the library's count: 256 for a count of
        // 300, 0 for -1.
        EXPECT_EQ(device.GetErrorMsg(-5, buffers.err.data()), static_cast<int>(c.expected.size()));
        EXPECT_EQ(CallerBuffers::Text(buffers.err), c.expected);
    }
    {
        fake::Reset();
        // Set again because the reset before it puts the fake back to its initial state.
        fake::SetMessage(-5, c.text, c.count);
        // Lets the login fail with the code that has the scripted message, so VerifyPassword has
        // to fetch the same text by itself and must return the code, not the message's length.
        fake::SetResult("Crypt_Login", -5);
        CallerBuffers buffers;
        EXPECT_EQ(device.VerifyPassword("1", buffers.err.data()), -5);
        EXPECT_EQ(CallerBuffers::Text(buffers.err), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, MessageCopy, testing::ValuesIn(kMessageCases),
                         RowName<MessageCase>);

// A library text that fills its whole 8192-byte buffer leaves no zero there; the caller still
// gets a terminated text within its 8192 bytes.
struct FillCase {
    const char* name;
    bool isSignature; // Base64 text of SignData, otherwise the item text of ReadCertInfo
    // Length of the text the fake is told to deliver, which may be more than the library's buffer
    // holds.
    std::size_t length;
    std::size_t expected;
};

// The caller's 8192 bytes include the zero, so 8191 characters are the most that can arrive. 8191
// fits whole, 8192 loses its last character, and 9000 is cut to the same 8191.
const FillCase kFillCases[] = {
    {"Base64Empty", true, 0, 0},
    {"Base64OneShortOfTheBuffer", true, 8191, 8191},
    {"Base64FillingTheBuffer", true, 8192, 8191},
    {"Base64BeyondTheBuffer", true, 9000, 8191},
    {"ItemEmpty", false, 0, 0},
    {"ItemOneShortOfTheBuffer", false, 8191, 8191},
    {"ItemFillingTheBuffer", false, 8192, 8191},
};

class TextFill : public testing::TestWithParam<FillCase> {};

TEST_P(TextFill, CutToTheCallersCapacity) {
    const FillCase& c = GetParam();
    fake::Reset();
    const std::string text(c.length, 'Q');
    CallerBuffers buffers;
    CSignDevice device;
    // The flag picks which library text is scripted and which operation carries it; the checks
    // behind are the same for both. A cut text still counts as success, result 0.
    if (c.isSignature) {
        fake::SetBase64Text(text);
        EXPECT_EQ(device.SignData("1", "x", buffers.out.data(), buffers.err.data()), 0);
    } else {
        fake::SetCertItemText(text);
        EXPECT_EQ(device.ReadCertInfo(84, buffers.out.data(), buffers.err.data()), 0);
    }
    const std::optional<std::string> out = CallerBuffers::Text(buffers.out);
    // Stops here when nothing was written, since the lines below dereference the optional. An
    // empty text passes, as it was written with its zero.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), c.expected);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of thousands of
    // characters.
    EXPECT_TRUE(*out == text.substr(0, c.expected));
    EXPECT_TRUE(CallerBuffers::IsUntouched(buffers.err));
}

INSTANTIATE_TEST_SUITE_P(Lengths, TextFill, testing::ValuesIn(kFillCases), RowName<FillCase>);

// Runs the same signature twice on one object without a reset between, so the trace holds both
// runs, and the second must log in and open afresh.
TEST(SignDevice, NothingIsKeptBetweenOperations) {
    fake::Reset();
    CallerBuffers first, second;
    CSignDevice device;
    EXPECT_EQ(device.SignData("1234", "abc", first.out.data(), first.err.data()), 0);
    EXPECT_EQ(device.SignData("1234", "abc", second.out.data(), second.err.data()), 0);
    const std::vector<std::string> once = {Open(), Login(), kSign, kToBase64, Logout(), Close()};
    std::vector<std::string> twice = once;
    // Takes each line by value, because it is turned into the line of the second run: handle 101
    // becomes 102 and all else stays.
    for (std::string line : once) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"(101", "(102"}}) {
            // Lines without a handle, such as the open and the Base64 conversion, pass unchanged;
            // replace() with npos as its position would throw.
            if (line.find(from) != std::string::npos) {
                line.replace(line.find(from), from.size(), to);
            }
        }
        twice.push_back(line);
    }
    // Twelve lines in all. A connection or login kept from the first run would make the second
    // half shorter.
    EXPECT_EQ(fake::Trace(), twice);
    EXPECT_EQ(CallerBuffers::Text(first.out), CallerBuffers::Text(second.out));
}

TEST(SignDevice, SignatureVerifiesOverItsTextOnly) {
    fake::Reset();
    CallerBuffers sign, good, bad;
    CSignDevice device;
    const std::string data = "\xB7\xA2\xC6\xB1 004";
    // ASSERT, because both verifications below read the signature from sign.out and mean nothing
    // without it.
    ASSERT_EQ(device.SignData("1234", data.c_str(), sign.out.data(), sign.err.data()), 0);
    EXPECT_EQ(device.VerifySignData(sign.out.data(), data.c_str(), good.err.data()), 0);
    EXPECT_TRUE(CallerBuffers::IsUntouched(good.err));
    // Same signature, but the text's last digit is 5 and not 4. The mismatch comes back as the
    // library's own code, with its message in bad.err.
    EXPECT_EQ(device.VerifySignData(sign.out.data(), "\xB7\xA2\xC6\xB1 005", bad.err.data()),
              fake::kMismatch);
    EXPECT_EQ(CallerBuffers::Text(bad.err), ErrText(fake::kMismatch));
}

} // namespace
