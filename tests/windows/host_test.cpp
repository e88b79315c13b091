// A 32-bit host's view of Varnotte.dll: loaded by LoadLibraryA next to the fake CRYP_API.dll
// and decodecert.dll, every export taken by its undecorated name and called as stdcall.
#include "stdcall_call.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using varnotte::test::Arg;
using varnotte::test::CallStdcall;

// Fills the output buffers before a call, so a byte that still holds it counts as not written.
constexpr char kSentinel = '\x5A';

// The fake device's control functions (cdecl), exported by the fake CRYP_API.dll.
struct FakeControl {
    void (*reset)() = nullptr;
    void (*setResult)(const char*, int, int) = nullptr;
    void (*setOutput)(const char*, const char*, int) = nullptr;
    void (*setMessage)(int, const char*, int, int) = nullptr;
    int (*getTrace)(char*, int) = nullptr;

    std::vector<std::string> Trace() const {
        // The call with a null buffer and size 0 gives the length to allocate; the extra byte
        // leaves room for the terminating null.
        std::string text(getTrace(nullptr, 0) + 1, '\0');
        getTrace(text.data(), static_cast<int>(text.size()));
        std::vector<std::string> lines;
        // Going through c_str() drops the null padding, so an empty trace gives no lines at all
        // rather than one line holding a null character.
        std::istringstream in(text.c_str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// ASSERT_NE returns from the function it stands in and needs that function to be void, so the
// address is handed back through the reference.
template <typename F> void Resolve(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(function, nullptr) << name;
}

class Host : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Load the fake first to see that loading the module itself calls nothing.
        fakeModule = LoadLibraryA("CRYP_API.dll");
        ASSERT_NE(fakeModule, nullptr);
        Resolve(fakeModule, "FakeDevice_Reset", fake.reset);
        Resolve(fakeModule, "FakeDevice_SetResult", fake.setResult);
        Resolve(fakeModule, "FakeDevice_SetOutput", fake.setOutput);
        Resolve(fakeModule, "FakeDevice_SetMessage", fake.setMessage);
        Resolve(fakeModule, "FakeDevice_GetTrace", fake.getTrace);
        fake.reset();
        module = LoadLibraryA("Varnotte.dll");
        ASSERT_NE(module, nullptr) << "LoadLibraryA failed: " << GetLastError();
        // Copied at once, because SetUp resets the fake before the first test can look at the
        // trace.
        traceAfterLoad = fake.Trace();
    }
    static void TearDownTestSuite() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    // The table rows expect the first handle to be 101 and no failure scripted by an earlier test,
    // so the fake starts afresh each time. A failed assertion here keeps the test body from
    // running on a null module.
    void SetUp() override {
        ASSERT_NE(module, nullptr);
        fake.reset();
    }

    static FARPROC Export(const char* name) { return GetProcAddress(module, name); }

    // Static because SetUpTestSuite runs without a test object. HostCall inherits these members
    // and, being a suite of its own, runs the set-up again and fills them anew.
    static HMODULE fakeModule;
    static HMODULE module;
    static FakeControl fake;
    static std::vector<std::string> traceAfterLoad;
};

HMODULE Host::fakeModule = nullptr;
HMODULE Host::module = nullptr;
FakeControl Host::fake;
std::vector<std::string> Host::traceAfterLoad;

TEST_F(Host, LoadingTouchesNoDeviceAndBindsTheFakeLibraries) {
    EXPECT_TRUE(traceAfterLoad.empty());
    EXPECT_EQ(GetModuleHandleA("CRYP_API.dll"), fakeModule);
    // GetModuleHandleA finds only modules that are already loaded, and the test never loads
    // decodecert.dll itself.
    EXPECT_NE(GetModuleHandleA("decodecert.dll"), nullptr);
}

TEST_F(Host, ExportsByUndecoratedNameOnly) {
    for (const char* name :
         {"ChangePasswordEX", "GetCertInfoEx", "MyMessageBox", "OpenDeviceEX", "SignDataEX",
          "SignEX", "VerifyPasswordEX", "VerifySignDataEX", "VerifySignEX"}) {
        EXPECT_NE(Export(name), nullptr) << name;
    }
    // The decorated stdcall form appends the argument bytes: four arguments of 4 bytes give @16.
    // GetProcAddress is case-sensitive, so GetCertInfoEX must not find GetCertInfoEx.
    for (const char* name : {"_SignDataEX@16", "SignDataEX@16", "GetCertInfoEX", "_MyMessageBox"}) {
        EXPECT_EQ(Export(name), nullptr) << name;
    }
    // Ordinal 1 is the first name in alphabetical order.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), Export("ChangePasswordEX"));
    // Nine names are exported in the list above, so ordinal 9 belongs to the last of them.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(9)), Export("VerifySignEX"));
}

// The check behind every call below: a cdecl function leaves its arguments on the stack.
TEST_F(Host, CallerSeesAWrongCallingConvention) {
    const FARPROC cdeclFunction = GetProcAddress(fakeModule, "FakeDevice_GetTrace");
    // Two 4-byte arguments that the callee does not pop leave 8 bytes. This proves that the zero
    // expected from the exports can fail.
    EXPECT_EQ(CallStdcall(cdeclFunction, {Arg(static_cast<char*>(nullptr)), Arg(0)}).leftoverBytes,
              8);
}

struct Buffers {
    std::string out = std::string(8192 + 64, kSentinel);
    // Room for 256 characters and a null, then 64 guard bytes that show a write past the end.
    std::string err = std::string(257 + 64, kSentinel);
    // Tells no write from an empty string: a buffer of sentinels alone gives "(untouched)", while
    // one whose first byte became null gives "". Otherwise the text runs to the first null.
    static std::string Text(const std::string& buffer) {
        return buffer.find_first_not_of(kSentinel) == std::string::npos ? "(untouched)"
                                                                        : buffer.c_str();
    }
};

struct HostCase {
    const char* name;
    const char* exportName;
    // A function rather than a finished list, since the buffer addresses exist only once the test
    // has made its Buffers.
    std::function<std::vector<uintptr_t>(Buffers&)> arguments;
    const char* failingFunction; // scripted to fail with kCode, or null
    int result;
    std::vector<std::string> trace;
    std::string out;
    std::string err;
};

// GoogleTest prints the parameter of a failing row with this.
std::ostream& operator<<(std::ostream& o, const HostCase& c) { return o << c.name; }

// 167772279 in decimal, the form in which the traces and the message text show it.
constexpr int kCode = 0x0A000077;
const std::string kCodeText = "fake error 167772279";
const std::string kOpen = "Crypt_OpenDevice(\"\", \"MIRVO CSP V1.0\", 1, 0)";
const std::string kCert = "<66616b652d6365727469666963617465>";
// 12 Base64 characters for 7 bytes, the two lengths that the VerifySignDataEX trace expects.
const char kAbcSignature[] = "c2lnOmFiYw=="; // the fake's signature of "abc"

// The strings above are built at start-up in order of declaration, so they must stay ahead of this
// table, which copies them.
const HostCase kHostCases[] = {
    {"OpenDeviceEX",
     "OpenDeviceEX",
     [](Buffers& b) {
         return std::vector<uintptr_t>{Arg("Some CSP"), Arg(b.err.data())};
     },
     nullptr,
     0,
     {"Crypt_OpenDevice(\"\", \"Some CSP\", 1, 0)", "Crypt_CloseDevice(101)"},
     "(untouched)",
     "(untouched)"},
    {"OpenDeviceEXFails",
     "OpenDeviceEX",
     [](Buffers& b) {
         // No handle was obtained, so the trace must end with the message lookup and hold no
         // Crypt_CloseDevice.
         return std::vector<uintptr_t>{Arg("Some CSP"), Arg(b.err.data())};
     },
     "Crypt_OpenDevice",
     kCode,
     {"Crypt_OpenDevice(\"\", \"Some CSP\", 1, 0)", "Crypt_GetErrorMsg(167772279, 256)"},
     "(untouched)",
     kCodeText},
    {"VerifyPasswordEX",
     "VerifyPasswordEX",
     [](Buffers& b) {
         return std::vector<uintptr_t>{Arg("1234"), Arg(b.err.data())};
     },
     nullptr,
     0,
     {kOpen, "Crypt_Login(101, \"1234\")", "Crypt_Logout(101)", "Crypt_CloseDevice(101)"},
     "(untouched)",
     "(untouched)"},
    {"VerifyPasswordEXWrongPin",
     "VerifyPasswordEX",
     [](Buffers& b) {
         // A failed login must not be followed by a logout, yet the device is still closed, after
         // the message has been fetched.
         return std::vector<uintptr_t>{Arg("0000"), Arg(b.err.data())};
     },
     "Crypt_Login",
     kCode,
     {kOpen, "Crypt_Login(101, \"0000\")", "Crypt_GetErrorMsg(167772279, 256)",
      "Crypt_CloseDevice(101)"},
     "(untouched)",
     kCodeText},
    {"ChangePasswordEX",
     "ChangePasswordEX",
     [](Buffers& b) {
         // Two sessions are expected: the first only logs in and out with the old password, the
         // second opens the device again as handle 102 and changes the PIN there.
         return std::vector<uintptr_t>{Arg("1234"), Arg("5678"), Arg(b.err.data())};
     },
     nullptr,
     0,
     {kOpen, "Crypt_Login(101, \"1234\")", "Crypt_Logout(101)", "Crypt_CloseDevice(101)", kOpen,
      "Crypt_Login(102, \"1234\")", "Crypt_ChangePin(102, \"1234\", \"5678\")", "Crypt_Logout(102)",
      "Crypt_CloseDevice(102)"},
     "(untouched)",
     "(untouched)"},
    {"SignDataEX",
     "SignDataEX",
     [](Buffers& b) {
         return std::vector<uintptr_t>{Arg("1234"), Arg("abc"), Arg(b.out.data()),
                                       Arg(b.err.data())};
     },
     nullptr,
     0,
     {kOpen, "Crypt_Login(101, \"1234\")", "Crypt_SignData(101, \"abc\", 3, 6, 0, 0, zeroed 8192)",
      "Crypt_BinaryToBase64String(<7369673a616263>, 7, 64, zeroed 8192)", "Crypt_Logout(101)",
      "Crypt_CloseDevice(101)"},
     kAbcSignature,
     "(untouched)"},
    {"SignDataEXSigningFails",
     "SignDataEX",
     [](Buffers& b) {
         // The message is fetched before logout and close, and the output buffer stays untouched
         // because nothing was encoded.
         return std::vector<uintptr_t>{Arg("1234"), Arg("abc"), Arg(b.out.data()),
                                       Arg(b.err.data())};
     },
     "Crypt_SignData",
     kCode,
     {kOpen, "Crypt_Login(101, \"1234\")", "Crypt_SignData(101, \"abc\", 3, 6, 0, 0, zeroed 8192)",
      "Crypt_GetErrorMsg(167772279, 256)", "Crypt_Logout(101)", "Crypt_CloseDevice(101)"},
     "(untouched)",
     kCodeText},
    {"VerifySignDataEX",
     "VerifySignDataEX",
     [](Buffers& b) {
         // The signature is decoded before the device is opened, and no login takes place: the
         // certificate is read without a password.
         return std::vector<uintptr_t>{Arg(kAbcSignature), Arg("abc"), Arg(b.err.data())};
     },
     nullptr,
     0,
     {"Crypt_Base64StringToBinary(\"c2lnOmFiYw==\", 12, zeroed 8192)", kOpen,
      "Crypt_ReadCert(101, 2, zeroed 8192)",
      "Crypt_VerifySignedData(101, <7369673a616263>, 7, 0, \"abc\", 3, " + kCert + ", 16)",
      "Crypt_CloseDevice(101)"},
     "(untouched)",
     "(untouched)"},
    {"VerifySignDataEXEmptySignature",
     "VerifySignDataEX",
     [](Buffers& b) {
         // The empty signature is refused before the first device call, hence the empty trace. The
         // expected message has two bytes per character.
         return std::vector<uintptr_t>{Arg(""), Arg("abc"), Arg(b.err.data())};
     },
     nullptr,
     -1003,
     {},
     "(untouched)",
     "\xC7\xA9\xC3\xFB\xD0\xC5\xCF\xA2\xCE\xAA\xBF\xD5\xA3\xA1"}, // 签名信息为空！
    {"GetCertInfoEx",
     "GetCertInfoEx",
     [](Buffers& b) {
         return std::vector<uintptr_t>{Arg(71), Arg(b.out.data()), Arg(b.err.data())};
     },
     nullptr,
     0,
     {kOpen, "Crypt_ReadCert(101, 2, zeroed 8192)",
      "GetCertInfo(16, " + kCert + ", 71, 0, zeroed 8192)", "Crypt_CloseDevice(101)"},
     "item 71",
     "(untouched)"},
    {"GetCertInfoExDecodingFails",
     "GetCertInfoEx",
     [](Buffers& b) {
         // The failure comes from GetCertInfo, but its text is still looked up with
         // Crypt_GetErrorMsg while the device is open.
         return std::vector<uintptr_t>{Arg(71), Arg(b.out.data()), Arg(b.err.data())};
     },
     "GetCertInfo",
     kCode,
     {kOpen, "Crypt_ReadCert(101, 2, zeroed 8192)",
      "GetCertInfo(16, " + kCert + ", 71, 0, zeroed 8192)", "Crypt_GetErrorMsg(167772279, 256)",
      "Crypt_CloseDevice(101)"},
     "(untouched)",
     kCodeText},
    {"GetCertInfoExNegativeSelector",
     "GetCertInfoEx",
     [](Buffers& b) {
         // Arg turns -1 into 0xFFFFFFFF on a 32-bit build, which the callee reads as -1 again; it
         // must be refused without opening the device.
         return std::vector<uintptr_t>{Arg(-1), Arg(b.out.data()), Arg(b.err.data())};
     },
     nullptr,
     -1004,
     {},
     "(untouched)",
     // 解析证书数据索引号错误！
     "\xBD\xE2\xCE\xF6\xD6\xA4\xCA\xE9\xCA\xFD\xBE\xDD\xCB\xF7\xD2\xFD\xBA\xC5\xB4\xED\xCE\xF3"
     "\xA3\xA1"},
};

class HostCall : public Host, public testing::WithParamInterface<HostCase> {};

TEST_P(HostCall, StdcallThroughTheFakeDevice) {
    const HostCase& c = GetParam();
    if (c.failingFunction != nullptr) {
        // Has to come after the reset in SetUp and before the call, or the failure would not be in
        // force.
        fake.setResult(c.failingFunction, -1, kCode);
    }
    const FARPROC function = Export(c.exportName);
    ASSERT_NE(function, nullptr);
    Buffers buffers;
    const auto call = CallStdcall(function, c.arguments(buffers));
    // Positive when the callee pops too little, negative when it pops too much. The second
    // arguments() call only counts the arguments for the message.
    EXPECT_EQ(call.leftoverBytes, 0)
        << "not stdcall with " << c.arguments(buffers).size() << " arguments";
    EXPECT_EQ(call.value, c.result);
    EXPECT_EQ(fake.Trace(), c.trace);
    EXPECT_EQ(Buffers::Text(buffers.out), c.out);
    EXPECT_EQ(Buffers::Text(buffers.err), c.err);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Exports, HostCall, testing::ValuesIn(kHostCases),
                         [](const testing::TestParamInfo<HostCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(Host, MessageCountAbove256StaysWithinTheCallersBuffer) {
    const std::string longText(300, 'L');
    // The scripted message is 300 characters long, more than the 256 that fit before the
    // terminating null.
    fake.setMessage(kCode, longText.data(), 300, 300);
    fake.setResult("Crypt_Login", -1, kCode);
    Buffers buffers;
    const auto call = CallStdcall(Export("VerifyPasswordEX"), {Arg("1"), Arg(buffers.err.data())});
    EXPECT_EQ(call.value, kCode);
    EXPECT_EQ(Buffers::Text(buffers.err), std::string(256, 'L'));
    // Bytes 0 to 255 hold the text and byte 256 the null, so from 257 on each guard byte must
    // still be the sentinel.
    EXPECT_EQ(buffers.err.find_first_not_of(kSentinel, 257), std::string::npos);
}

// The invoice exports take four and two arguments; whatever they answer for an empty invoice,
// they must answer it as stdcall, with a message.
TEST_F(Host, InvoiceExportsAreStdcall) {
    // Separate buffers, so that a message left by SignEX cannot satisfy the check on VerifySignEX.
    Buffers sign, verify;
    const auto signCall = CallStdcall(
        Export("SignEX"), {Arg("1234"), Arg(""), Arg(sign.out.data()), Arg(sign.err.data())});
    EXPECT_EQ(signCall.leftoverBytes, 0);
    EXPECT_NE(signCall.value, 0);
    EXPECT_NE(Buffers::Text(sign.err), "(untouched)");
    const auto verifyCall = CallStdcall(Export("VerifySignEX"), {Arg(""), Arg(verify.err.data())});
    EXPECT_EQ(verifyCall.leftoverBytes, 0);
    EXPECT_NE(verifyCall.value, 0);
    EXPECT_NE(Buffers::Text(verify.err), "(untouched)");
}

} // namespace
