/*
 * Pins down, byte for byte, how field values are trimmed, cut to decimal places, joined into the
 * sign text and copied. The FormatDecimals rows drive two tests, so the form that changes a value
 * in place and the form that appends it elsewhere must give the same digits. CSignWriter and
 * CopyBytes are then called directly, with a bound of 0 and with lengths 0 to 80. No test keeps
 * state for the next.
 */
#include "invoice/field_util.h"
#include "invoice/invoice_inspect.h"
#include "invoice/invoice_rules.h"
#include "invoice_xml.h"

#include <gtest/gtest.h>

namespace {

using invoice_xml::RowName;
using varnotte::CFieldUtil;

struct TrimCase {
    const char* name;
    std::string in;
    std::string out;
};

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesOuterWhiteSpaceOnly) {
    EXPECT_EQ(CFieldUtil().Trim(GetParam().in), GetParam().out);
}

// In "a\x81" plus two blanks, the first blank is the second byte of a pair and stays, and the
// other is cut, so looking backwards for blanks alone would remove one too many. The full-width
// literals are split before the letter a because it is a hex digit and would otherwise join the
// \xA1 escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    testing::ValuesIn(std::vector<TrimCase>{
        {"Empty", "", ""},
        {"OnlyWhiteSpace", " \t\r\n\v\f ", ""},
        {"Both", " \t a b \r\n", "a b"},
        {"InnerKept", "a  b", "a  b"},
        {"FullWidthSpaceStays",
         "\xA1\xA1"
         "a\xA1\xA1",
         "\xA1\xA1"
         "a\xA1\xA1"},
        {"GbkValue", " \xD6\xD0\xCE\xC4 ", "\xD6\xD0\xCE\xC4"},
        // A lead byte takes the blank behind it: the pair is one character, not white space.
        {"TrailByteNotWhiteSpace", "a\x81 ", "a\x81 "},
        {"TrailByteThenBlank", "a\x81  ", "a\x81 "},
        {"NoTrailAtEnd", " \x81", "\x81"},
    }),
    RowName());

// The result column is the return value: 1 when places is zero or more and the text was brought to
// that many places, 0 when places is negative and the value was only trimmed, or became "0" if
// nothing was left.
struct DecimalsCase {
    const char* name;
    std::string in;
    int places;
    std::string out;
    int result;
};

class FormatDecimals : public testing::TestWithParam<DecimalsCase> {};

TEST_P(FormatDecimals, CutsOrPadsWithoutRounding) {
    std::string value = GetParam().in;
    EXPECT_EQ(CFieldUtil().FormatDecimals(value, GetParam().places), GetParam().result);
    EXPECT_EQ(value, GetParam().out);
}

// The sign text takes amounts behind what it holds, keeping the value as it was read.
TEST_P(FormatDecimals, AppendsBehindTextAndKeepsValue) {
    if (GetParam().places < 0) {
        return; // only FormatDecimals takes negative places
    }
    const std::string value = GetParam().in;
    std::string out = "ab";
    CFieldUtil().AppendDecimals(value, GetParam().places, out);
    EXPECT_EQ(out, "ab" + GetParam().out);
    EXPECT_EQ(value, GetParam().in);
}

// Digits are cut as text, so -1.999 gives -1.99 and "abc" still gets ".00". In "1.2.3" the first
// point counts and the two bytes after it, "2.", are kept whatever they are.
INSTANTIATE_TEST_SUITE_P(Cases, FormatDecimals,
                         testing::ValuesIn(std::vector<DecimalsCase>{
                             {"Integer", "100", 2, "100.00", 1},
                             {"Truncated", "12.345", 2, "12.34", 1},
                             {"Padded", "12.3", 2, "12.30", 1},
                             {"LeadingPoint", ".5", 2, "0.50", 1},
                             {"TrailingPoint", "7.", 2, "7.00", 1},
                             {"Empty", "", 2, "0.00", 1},
                             {"Blanks", " 3 ", 2, "3.00", 1},
                             {"Negative", "-1.999", 2, "-1.99", 1},
                             {"NotANumber", "abc", 2, "abc.00", 1},
                             {"FirstPointCounts", "1.2.3", 2, "1.2.", 1},
                             {"ZeroPlacesCuts", "12.9", 0, "12", 1},
                             {"ZeroPlacesNoPoint", "12", 0, "12", 1},
                             {"EightPlaces", "1.5", 8, "1.50000000", 1},
                             {"EightPlacesTruncated", "12.123456789", 8, "12.12345678", 1},
                             {"ExactPlaces", "0.17", 2, "0.17", 1},
                             {"NegativePlacesOnlyTrims", " 1.234 ", -1, "1.234", 0},
                             {"NegativePlacesEmpty", "  ", -1, "0", 0},
                         }),
                         RowName());

// A bound that falls short grows the text instead of writing past it; with parts the same text
// is written and each value named.
TEST(SignWriter, GrowsPastAShortBoundWithTheSameText) {
    // With a bound of 0 the text still reaches 3000 + 7 + 11 + 3000 = 6018 bytes, so the writer
    // has to grow on the way. The amount's leading blank is dropped in the output but stays in the
    // variable.
    const std::string longValue(3000, 'x');
    std::string amount = " 12.3";
    for (const bool checking : {false, true}) {
        std::vector<varnotte::SignTextPart> parts;
        varnotte::CValueStore values;
        varnotte::CSignWriter out(checking ? &parts : nullptr, 0, values);
        out.Append("bz", longValue);
        out.AppendLineNumber("fyxm", 1234567);
        out.AppendItemValue("fyxm", 1234567, "je", amount, varnotte::SignFormat::kDecimals, 8);
        out.AppendItemValue("fyxm", 1234567, "spmc", longValue, varnotte::SignFormat::kPlain, 0);
        EXPECT_EQ(out.TakeText(), longValue + "1234567" + "12.30000000" + longValue);
        EXPECT_EQ(amount, " 12.3");
        // One part is recorded per append call, the line number included, which makes four;
        // without a parts vector nothing is recorded.
        EXPECT_EQ(parts.size(), checking ? 4u : 0u);
    }
}

} // namespace

namespace {

// Every length from none to beyond the inline steps: exactly the bytes asked for, from any
// alignment, and nothing around them.
TEST(CopyBytes, CopiesExactlyTheBytesAskedFor) {
    std::string source(200, '\0');
    for (std::size_t k = 0; k < source.size(); ++k) {
        source[k] = static_cast<char>('a' + k % 26);
    }
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t count = 0; count <= 80; ++count) {
            // The source holds only letters, so a '#' that changes outside the copied range shows
            // a stray write. At the largest offset and count, 3 and 80, the copy ends at byte 84
            // of 100, which leaves 16 guard bytes behind it.
            std::string target(100, '#');
            varnotte::CopyBytes(&target[offset + 1], source.data() + offset, count);
            ASSERT_EQ(target.substr(0, offset + 1), std::string(offset + 1, '#')) << count;
            ASSERT_EQ(target.substr(offset + 1, count), source.substr(offset, count)) << count;
            ASSERT_EQ(target.substr(offset + 1 + count), std::string(99 - offset - count, '#'))
                << count;
        }
    }
}

} // namespace
