// The bridge's codes: every CKR_ value of the table has a code of its own in the bridge's range
// with a message of its own, and values outside the table share one code.
#include "devicecore/result_codes.h"
#include "p11device/p11_codes.h"

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <set>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
using namespace varnotte::p11device;
namespace {

TEST(P11CodesTest, EveryCkrValueHasItsOwnCodeAndMessage) {
    std::set<int32_t> codes;
    std::set<std::string> messages;
    for (int32_t code : AllP11DeviceCodes()) {
        messages.insert(P11DeviceErrorMessage(code));
    }
    const size_t sharedMessages = messages.size();
    messages.clear();
    for (const CCkrRow& row : CkrTable()) {
        EXPECT_EQ(CodeForCkr(row.ckr), row.code) << row.ckrName;
        EXPECT_GE(row.code, kP11FirstCkrCode) << row.ckrName;
        EXPECT_LT(row.code, kP11OtherCkr) << row.ckrName;
        EXPECT_TRUE(codes.insert(row.code).second) << row.ckrName;
        std::string message = P11DeviceErrorMessage(row.code);
        EXPECT_FALSE(message.empty()) << row.ckrName;
        EXPECT_TRUE(messages.insert(message).second) << row.ckrName;
    }
    // Those a signing client meets most.
    for (unsigned long ckr : {CKR_PIN_INCORRECT, CKR_PIN_LOCKED, CKR_PIN_LEN_RANGE,
                              CKR_USER_NOT_LOGGED_IN, CKR_MECHANISM_INVALID, CKR_DEVICE_REMOVED,
                              CKR_TOKEN_NOT_PRESENT, CKR_KEY_FUNCTION_NOT_PERMITTED}) {
        EXPECT_NE(CodeForCkr(ckr), kP11OtherCkr) << ckr;
    }
    EXPECT_EQ(sharedMessages, AllP11DeviceCodes().size()) << "two codes share a message";
}

TEST(P11CodesTest, OkIsZeroAndUnknownValuesShareTheOtherCode) {
    EXPECT_EQ(CodeForCkr(CKR_OK), 0);
    EXPECT_EQ(CodeForCkr(CKR_VENDOR_DEFINED + 5), kP11OtherCkr);
    EXPECT_EQ(CodeForCkr(CKR_WRAPPED_KEY_INVALID), kP11OtherCkr); // no call of ours gives it
    EXPECT_FALSE(P11DeviceErrorMessage(kP11OtherCkr).empty());
    for (int32_t code : AllP11ResultCodes()) {
        EXPECT_TRUE(code > 2700 && code < 2800) << code;
        EXPECT_FALSE(P11DeviceErrorMessage(code).empty()) << code;
    }
}

} // namespace
} // namespace varnotte::softdevice
