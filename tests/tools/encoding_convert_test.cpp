#include "encoding_convert.h"

#include <gtest/gtest.h>

namespace varnotte {
namespace {

using Outcome = GbkConversion::Outcome;

const std::string kMark = "\xEF\xBB\xBF";
const std::string kUtf8 = "\xE5\x8F\x91\xE7\xA5\xA8"; // 发票
const std::string kGbk = "\xB7\xA2\xC6\xB1";          // 发票

struct ConvertCase {
    const char* name;
    std::string bytes;
    Outcome outcome;
    std::string result; // the document written, or a part of the refusal's reason and fix
};

class ConvertInvoiceTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertInvoiceTest, ConvertsUtf8AndLeavesGbkAlone) {
    const ConvertCase& c = GetParam();
    GbkConversion conversion = ConvertInvoiceToGbk(c.bytes, "a.xml");
    ASSERT_EQ(conversion.outcome, c.outcome) << conversion.what;
    if (c.outcome == Outcome::kRefused) {
        EXPECT_NE((conversion.what + "\n" + conversion.fix).find(c.result), std::string::npos)
            << conversion.what << "\n"
            << conversion.fix;
        return;
    }
    EXPECT_EQ(conversion.gbk, c.result);
    // Converting the result again changes nothing.
    GbkConversion again = ConvertInvoiceToGbk(conversion.gbk, "a.xml");
    EXPECT_EQ(again.outcome, Outcome::kUnchanged);
    EXPECT_EQ(again.gbk, conversion.gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertInvoiceTest,
    ::testing::Values(
        ConvertCase{"MarkAndUtf8Declaration",
                    kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>" + kUtf8 + "</a>",
                    Outcome::kConverted,
                    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<a>" + kGbk + "</a>"},
        ConvertCase{"LowerCaseDeclarationInSingleQuotes",
                    "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a>" + kUtf8 + "</a>",
                    Outcome::kConverted,
                    "<?xml version='1.0' encoding='GBK' standalone='yes'?><a>" + kGbk + "</a>"},
        ConvertCase{"DeclarationWithoutEncoding",
                    "<?xml version='1.0' standalone='yes'?><a>" + kUtf8 + "</a>",
                    Outcome::kConverted,
                    "<?xml version='1.0' encoding=\"GBK\" standalone='yes'?><a>" + kGbk + "</a>"},
        ConvertCase{"NoDeclaration", "<a>" + kUtf8 + "</a>", Outcome::kConverted,
                    "<a>" + kGbk + "</a>"},
        ConvertCase{"AsciiDeclaredUtf8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
                    Outcome::kConverted, "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>"},
        ConvertCase{"MarkOnAscii", kMark + "<a/>", Outcome::kConverted, "<a/>"},
        ConvertCase{"GbkAlready", "<?xml version=\"1.0\" encoding=\"GBK\"?><a>" + kGbk + "</a>",
                    Outcome::kUnchanged,
                    "<?xml version=\"1.0\" encoding=\"GBK\"?><a>" + kGbk + "</a>"},
        ConvertCase{"MarkOnGbk", kMark + "<a>" + kGbk + "</a>", Outcome::kConverted,
                    "<a>" + kGbk + "</a>"},
        ConvertCase{"AsciiAlone", "<a/>", Outcome::kUnchanged, "<a/>"},
        ConvertCase{"Utf16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), Outcome::kRefused,
                    "iconv -f UTF-16 -t UTF-8 a.xml | varnotte convert - -o OUT"},
        ConvertCase{"Latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
                    Outcome::kRefused, "iconv -f ISO-8859-1 -t UTF-8 a.xml |"},
        ConvertCase{"CharacterWithoutGbkForm", "<a>\n " + kUtf8 + "\xF0\x9F\x98\x80</a>",
                    Outcome::kRefused, "U+1F600 at line 2, column 8 has no GBK form"}),
    [](const ::testing::TestParamInfo<ConvertCase>& row) { return row.param.name; });

} // namespace
} // namespace varnotte
