// The code table (every code has its own GBK message, reachable through Crypt_GetErrorMsg) and
// the Base64 decoder's refusals.
#include "device_library.h"
#include "devicecore/base64.h"
#include "devicecore/result_codes.h"
#include "devicecore/text_convert.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

TEST(ResultCodesTest, EveryCodeHasItsOwnGbkMessage) {
    std::set<std::string> seen;
    for (int32_t code : AllResultCodes()) {
        char buffer[257] = {};
        // The stated capacity is 256 although the buffer has 257 bytes. The returned count alone
        // delimits the message, so the comparison below also fails if a terminator is counted.
        int32_t n = Device().GetErrorMsg(code, buffer, 256);
        ASSERT_GT(n, 0) << code;
        std::string message(buffer, static_cast<size_t>(n));
        EXPECT_EQ(message, ErrorMessage(code));
        std::string utf8;
        EXPECT_TRUE(GbkToUtf8(message, &utf8)) << code;
        // insert().second is false when an equal string is already in the set, so the code printed
        // is the later one of the pair.
        EXPECT_TRUE(seen.insert(message).second) << code << " shares its message";
    }
    // One message per wrong-PIN count, the count in it.
    EXPECT_NE(ErrorMessage(WrongPinCode(3)).find('3'), std::string::npos);
}

TEST(ResultCodesTest, CodesStayInTheirRangesAndOthersHaveNoMessage) {
    for (int32_t code : AllResultCodes()) {
        // 2701-2799: the PKCS#11 bridge's codes.
        EXPECT_TRUE(code == kOk || (code > 2000 && code < 2700) || (code > 2700 && code < 2800))
            << code;
    }
    char buffer[16];
    // 2000 and 2700 are the excluded edges of the ranges above. 2300 and 2400 lie inside
    // 2001-2699, so being in range is not enough to have a message.
    for (int32_t code : {-1, -1000, -1003, 1, 2000, 2300, 2400, 2700, WrongPinCode(100)}) {
        EXPECT_EQ(Device().GetErrorMsg(code, buffer, sizeof buffer), 0) << code;
    }
}

TEST(ResultCodesTest, ShortBufferGetsWholeCharactersOnly) {
    // "PIN码错误..." : 3 ASCII bytes then double-byte characters.
    const int32_t code = WrongPinCode(1);
    char buffer[8];
    std::memset(buffer, 0x55, sizeof buffer);
    // Capacity 4 leaves one byte after "PIN", too little for a two-byte character, so the count
    // stops at 3. buffer[4] is the first byte past the capacity and must keep its fill.
    EXPECT_EQ(Device().GetErrorMsg(code, buffer, 4), 3); // no half character
    EXPECT_EQ(std::string(buffer, 3), "PIN");
    EXPECT_EQ(buffer[4], 0x55);
    EXPECT_EQ(Device().GetErrorMsg(code, buffer, 0), 0);
}

struct CInvalidBase64 {
    const char* name;
    // A std::string carries its own length, which the row with an embedded zero byte needs.
    std::string text;
};

class Base64InvalidTest : public ::testing::TestWithParam<CInvalidBase64> {};

TEST_P(Base64InvalidTest, IsRefusedAndNothingIsWritten) {
    const std::string& text = GetParam().text;
    unsigned char out[32];
    std::memset(out, 0x55, sizeof out);
    // 32 bytes is more than any row could decode to, so a refusal here concerns the text and not
    // the room.
    int32_t len = sizeof out;
    EXPECT_EQ(
        Device().Base64StringToBinary(text.data(), static_cast<int32_t>(text.size()), out, &len),
        kBase64Invalid);
    EXPECT_EQ(out[0], 0x55);
}

// The last two rows have correct length and padding but leave set bits that belong to no byte. 'h'
// is 33, 100001, and "Zh==" uses only its top two bits, so the rest must be 0000 as in "Zg==". In
// "Zm9=" the '9' is 61, 111101, whose last two bits must be 00.
INSTANTIATE_TEST_SUITE_P(Rows, Base64InvalidTest,
                         ::testing::ValuesIn(std::vector<CInvalidBase64>{
                             {"MissingPadding", "Zg"},
                             {"ThreeChars", "Zm8"},
                             {"LoneChar", "Z"},
                             {"PaddingFirst", "=Zg="},
                             {"PaddingTooEarly", "Z==="},
                             {"DataAfterPadding", "Zg==Zm9v"},
                             {"CharAfterPaddingInQuad", "Zm=v"},
                             {"UrlAlphabet", "-_-_"},
                             {"Dot", "Zm9v.mFy"},
                             {"EmbeddedZero", std::string("Zm9v\0mFy", 8)},
                             {"NonAsciiByte", "Zm9v\xB2\xE2"},
                             {"NonZeroPadBits", "Zh=="},
                             {"NonZeroPadBitsTwo", "Zm9="},
                         }),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Base64Test, WhiteSpaceIsIgnored) {
    std::vector<uint8_t> out;
    // The length counts the white space too: 12 for eight Base64 characters and four blanks.
    ASSERT_EQ(Base64Decode(" Zm9v\r\nYmFy\t", 12, &out), kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), "foobar");
    ASSERT_EQ(Base64Decode("Zg=\n=", 5, &out), kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), "f");
    // Blank input is valid and gives zero bytes. The vector still holds "f" from the call before,
    // so the result must replace it, not append.
    ASSERT_EQ(Base64Decode(" \n", 2, &out), kOk);
    EXPECT_TRUE(out.empty());
}

TEST(Base64Test, EncoderTakesOnlyFlags64AndRefusesBadArguments) {
    const unsigned char data[] = "abc";
    char text[16];
    int32_t len = sizeof text;
    EXPECT_EQ(Device().BinaryToBase64String(data, 3, 0, text, &len), kBase64FlagsUnsupported);
    // The length is both capacity and result, so it is set again before the next call.
    len = sizeof text;
    EXPECT_EQ(Device().BinaryToBase64String(data, -1, 64, text, &len), kInvalidArgument);
    EXPECT_EQ(Device().BinaryToBase64String(data, 3, 64, text, nullptr), kInvalidArgument);
    len = sizeof text;
    EXPECT_EQ(Device().Base64StringToBinary("Zm9v", -4, nullptr, &len), kInvalidArgument);
}

} // namespace
} // namespace varnotte::softdevice::testing
