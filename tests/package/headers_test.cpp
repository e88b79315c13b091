// The host headers against what they describe: the pointer types against the declared exports
// (calling convention included), the certificate items against the software device's, and every
// code of varnotte_softdevice.h, with the message beside it, against the device's own table.
#include "devicecore/certificate.h"
#include "devicecore/result_codes.h"
#include "devicecore/text_convert.h"
#include "p11device/p11_codes.h"
#include "varnotte.h"
#include "varnotte_softdevice.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

// Two kinds of check work here: the static_asserts stop the build when a pointer type or an item
// number differs, and the tests compare codes and messages at run time. The messages stand in
// comments, which the compiler drops, so HeaderCodes reads the header as text and the first test
// matches that map with the device's table in both directions. The last test goes through this C
// function, so the wrong-PIN macro is tried as a C compiler expands it.
extern "C" int VarnotteCHeadersWrongPin(int code);

namespace {

using namespace varnotte::devicecore;

// is_same_v wants the identical type, where an initialisation would accept a conversion. The
// operand of decltype is not evaluated, so these lines call nothing.
static_assert(std::is_same_v<decltype(&ChangePasswordEX), VarnotteChangePasswordEXFn>);
static_assert(std::is_same_v<decltype(&GetCertInfoEx), VarnotteGetCertInfoExFn>);
static_assert(std::is_same_v<decltype(&MyMessageBox), VarnotteMyMessageBoxFn>);
static_assert(std::is_same_v<decltype(&OpenDeviceEX), VarnotteOpenDeviceEXFn>);
static_assert(std::is_same_v<decltype(&SignDataEX), VarnotteSignDataEXFn>);
static_assert(std::is_same_v<decltype(&SignEX), VarnotteSignEXFn>);
static_assert(std::is_same_v<decltype(&VerifyPasswordEX), VarnotteVerifyPasswordEXFn>);
static_assert(std::is_same_v<decltype(&VerifySignDataEX), VarnotteVerifySignDataEXFn>);
static_assert(std::is_same_v<decltype(&VerifySignEX), VarnotteVerifySignEXFn>);

static_assert(VARNOTTE_CERT_SERIAL == kItemSerial && VARNOTTE_CERT_ISSUER == kItemIssuer &&
              VARNOTTE_CERT_SUBJECT == kItemSubject &&
              VARNOTTE_CERT_COMMON_NAME == kItemCommonName && VARNOTTE_CERT_BASE64 == kItemBase64 &&
              VARNOTTE_CERT_NOT_BEFORE == kItemNotBefore &&
              VARNOTTE_CERT_NOT_AFTER == kItemNotAfter);

// "#define VARNOTTE_SOFTDEVICE_NAME CODE /* message */" lines of the codes header. Read with
// plain string steps: GCC 12's <regex> does not build warning-free under the sanitizers.
std::map<int32_t, std::string> HeaderCodes() {
    // A header that does not open fails here but does not stop the function: the map comes back
    // empty.
    std::ifstream in(VARNOTTE_SOURCE_DIR "/include/varnotte_softdevice.h");
    EXPECT_TRUE(in.good());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A definition clang-format wrapped is one line again.
    for (size_t at; (at = all.find("\\\n")) != std::string::npos;) {
        // The backslash, the newline and the spaces after them become one space, so each pass
        // removes one wrap and the loop ends.
        size_t next = all.find_first_not_of(" ", at + 2);
        all.replace(at, next - at, " ");
    }
    std::map<int32_t, std::string> codes;
    std::istringstream lines(all);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream fields(text);
        std::string define, name, number;
        fields >> define >> name >> number;
        size_t open = text.find("/* ");
        size_t close = text.rfind(" */");
        // all_of is true for an empty range, so a line with no third word needs the test for an
        // empty number. A value that is not plain decimal digits is passed over too.
        bool isCode = define == "#define" && name.rfind("VARNOTTE_SOFTDEVICE_", 0) == 0 &&
                      !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                      });
        if (!isCode || open == std::string::npos || close == std::string::npos || close < open) {
            continue; // another macro, or one with no message
        }
        EXPECT_TRUE(
            codes.emplace(std::stoi(number), text.substr(open + 3, close - open - 3)).second)
            << text;
    }
    return codes;
}

TEST(SoftdeviceCodesHeaderTest, ListsEveryCodeOfTheDeviceWithItsMessage) {
    std::map<int32_t, std::string> header = HeaderCodes();
    for (int32_t code : AllResultCodes()) {
        // These codes are a range given by a macro. One listed with a message of its own would
        // stay in the map and fail in the last loop.
        if (VARNOTTE_SOFTDEVICE_IS_WRONG_PIN(code)) {
            continue;
        }
        auto found = header.find(code);
        if (found == header.end()) {
            ADD_FAILURE() << "code " << code << " is missing in include/varnotte_softdevice.h";
            continue;
        }
        std::string gbk;
        ASSERT_TRUE(Utf8ToGbk(found->second, &gbk)) << code;
        EXPECT_EQ(gbk, ErrorMessage(code)) << "message of " << code;
        // What matched leaves the map, so the loop below sees just the codes the device does not
        // have. The iterator is dead after this.
        header.erase(found);
    }
    for (const auto& [code, message] : header) {
        ADD_FAILURE() << "the header lists " << code << " (" << message << "), the device has not";
    }
}

TEST(SoftdeviceCodesHeaderTest, WrongPinRangeIsTheDevicesInC) {
    EXPECT_EQ(VARNOTTE_SOFTDEVICE_WRONG_PIN_BASE, kWrongPinBase);
    EXPECT_EQ(VARNOTTE_SOFTDEVICE_WRONG_PIN_LAST, WrongPinCode(kMaxRetriesLimit));
    for (int32_t code : {2300, 2400, VARNOTTE_SOFTDEVICE_PIN_LOCKED}) {
        EXPECT_FALSE(VarnotteCHeadersWrongPin(code)) << code;
    }
    // One try left and the limit are the two ends of the range.
    for (uint32_t tries : {1u, kMaxRetriesLimit}) {
        EXPECT_TRUE(VarnotteCHeadersWrongPin(WrongPinCode(tries))) << tries;
    }
}

} // namespace
