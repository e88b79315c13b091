/*
 * Checks the JSON output as exact text: string quoting, the layout of nested values, and the
 * conversion of compact times to ISO form. Quoting is tried on plain text, control characters and
 * byte sequences that are not UTF-8. The writer is driven through one chain of calls, in which a
 * key is followed by its value and each Begin has its End.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

namespace varnotte {
namespace {

struct QuotedCase {
    const char* name;
    // A std::string and not a char pointer, so that the zero-byte row keeps what follows the zero.
    std::string input;
    std::string expected;
};

class JsonQuotedTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(JsonQuotedTest, EscapesAndRepairs) {
    EXPECT_EQ(JsonQuoted(GetParam().input), GetParam().expected);
}

// Malformed input is replaced byte by byte, not sequence by sequence: the three bytes of the
// surrogate give three U+FFFD, and the four bytes above the maximum give four, after which the x
// is kept. A character cut off at the end gives one for each byte present, here two.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonQuotedTest,
    ::testing::Values(
        QuotedCase{"Plain", "abc", "\"abc\""},
        QuotedCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuotedCase{"Controls", std::string("\n\r\t\x01\x7F", 5), "\"\\n\\r\\t\\u0001\\u007f\""},
        QuotedCase{"ZeroByte", std::string("a\0b", 3), "\"a\\u0000b\""},
        QuotedCase{"ChineseKept", "\xE6\xB5\x8B\xE8\xAF\x95", "\"\xE6\xB5\x8B\xE8\xAF\x95\""},
        QuotedCase{"FourBytes", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // GBK bytes are no UTF-8: each becomes U+FFFD instead of making the output invalid.
        QuotedCase{"GbkBytes", "\xB2\xE2", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"Overlong", "\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"AboveMaximum", "\xF4\x90\x80\x80x",
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\""},
        QuotedCase{"CutAtEnd", "a\xE6\xB5", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const ::testing::TestParamInfo<QuotedCase>& row) { return row.param.name; });

TEST(JsonWriterTest, NestsWithCommasAndIndentation) {
    CJsonWriter json;
    json.BeginObject()
        .Member("file", "a.xml")
        .Member("code", -1003)
        .Member("valid", false)
        .Key("none")
        .Null()
        .Key("list")
        .BeginArray()
        .Int(1)
        .BeginObject()
        .EndObject()
        .BeginArray()
        .EndArray()
        .EndArray()
        .EndObject();
    // Each level indents by two spaces, and commas stand only between siblings. Empty containers
    // stay on one line as {} and [], and closing the outermost object adds the final line break.
    EXPECT_EQ(json.Text(), "{\n"
                           "  \"file\": \"a.xml\",\n"
                           "  \"code\": -1003,\n"
                           "  \"valid\": false,\n"
                           "  \"none\": null,\n"
                           "  \"list\": [\n"
                           "    1,\n"
                           "    {},\n"
                           "    []\n"
                           "  ]\n"
                           "}\n");
}

TEST(IsoUtcFromCompactTest, ConvertsOnlyPlausibleTimes) {
    EXPECT_EQ(IsoUtcFromCompact("20261225050907"), "2026-12-25T05:09:07Z");
    // In order: empty, 13 digits, 15 digits, 14 characters with punctuation, month 13, day 00,
    // hour 24, minute 60. The fourth has the right length, so a check of length alone would let it
    // through.
    for (const char* bad :
         {"", "2026122505090", "202612250509070", "2026-12-25T05:", "20261325050907",
          "20261200050907", "20261225240000", "20261225056000"}) {
        EXPECT_EQ(IsoUtcFromCompact(bad), "") << bad;
    }
}

} // namespace
} // namespace varnotte
