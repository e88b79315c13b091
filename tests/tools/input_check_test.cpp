#include "input_check.h"

#include <gtest/gtest.h>

namespace varnotte {
namespace {

struct EncodingCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string bytes;
    std::vector<std::string> kinds;
    // An empty string is found at position 0 of any text, so such a row passes the search even
    // without findings.
    std::string inWhatOrFix; // "" when there is nothing to look for
};

class InvoiceEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// The texts of all findings are joined before the search, so a row does not say which finding
// holds its piece. The order of the kinds does matter: "declaration" comes before "utf8".
TEST_P(InvoiceEncodingTest, FindsWhatIsWrongAndSaysHowToFixIt) {
    const EncodingCase& c = GetParam();
    std::vector<InputFinding> findings = CheckInvoiceEncoding(c.bytes, "a.xml");
    std::vector<std::string> kinds;
    std::string texts;
    for (const InputFinding& f : findings) {
        kinds.push_back(f.kind);
        texts += f.what + "\n" + f.fix + "\n";
        EXPECT_FALSE(f.what.empty());
        EXPECT_FALSE(f.fix.empty());
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_NE(texts.find(c.inWhatOrFix), std::string::npos) << texts;
}

const std::string kGbk = "\xB2\xE2\xCA\xD4\xB5\xA5\xCE\xBB"; // 测试单位
// 测试 in UTF-8: its bytes also pair up as valid GBK, so only the UTF-8 check finds it.
const std::string kUtf8 = "\xE6\xB5\x8B\xE8\xAF\x95";
// The text starts behind 13 bytes of tags, and rows rely on that: a bad first byte is at offset 13
// counted from zero, or at column 14 counted from one.
std::string Doc(const std::string& text) { return "<business><a>" + text + "</a></business>"; }
std::string Declared(const char* encoding, const std::string& text) {
    return std::string("<?xml version=\"1.0\" encoding=") + encoding + "?>\n" + Doc(text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvoiceEncodingTest,
    ::testing::Values(
        EncodingCase{"Ascii", Doc("abc"), {}, ""}, EncodingCase{"Gbk", Doc(kGbk), {}, ""},
        EncodingCase{"GbkDeclaredLowerCase", Declared("\"gbk\"", kGbk), {}, ""},
        EncodingCase{"Gb2312Declared", Declared("\"GB2312\"", kGbk), {}, ""},
        EncodingCase{"Cp936Declared", Declared("'Cp936'", kGbk), {}, ""},
        EncodingCase{"Gb18030Declared", Declared("\"GB18030\"", kGbk), {}, ""},
        EncodingCase{
            "Utf8", Doc(kUtf8), {"utf8"}, "convert it: varnotte convert a.xml -o a-gbk.xml"},
        EncodingCase{
            "Utf8BeneathGbkDeclaration", Declared("\"GBK\"", kUtf8), {"utf8"}, "line 2, column 14"},
        // One cause: the declaration and the text are fixed by the same command.
        EncodingCase{"Utf8Declared",
                     Declared("\"UTF-8\"", kUtf8),
                     {"declaration"},
                     "convert it: varnotte convert a.xml -o a-gbk.xml"},
        EncodingCase{"Utf8DeclaredAsciiText",
                     Declared("\"utf-8\"", "abc"),
                     {"declaration"},
                     "the text is ASCII"},
        EncodingCase{"Latin1Declared",
                     Declared("'ISO-8859-1'", "caf\xE9!"),
                     {"declaration"},
                     "iconv -f ISO-8859-1 -t UTF-8 a.xml | varnotte convert - -o a-gbk.xml"},
        EncodingCase{"Utf8Mark",
                     "\xEF\xBB\xBF" + Doc(kUtf8),
                     {"bom"},
                     "varnotte convert a.xml -o a-gbk.xml"},
        EncodingCase{"Utf8MarkAsciiText",
                     "\xEF\xBB\xBF" + Declared("\"UTF-8\"", "abc"),
                     {"bom"},
                     "varnotte convert a.xml -o a-gbk.xml"},
        EncodingCase{"Utf8MarkGbkText", "\xEF\xBB\xBF" + Doc(kGbk), {"bom"}, "remove the mark"},
        EncodingCase{"Utf16LeMark",
                     std::string("\xFF\xFE<\0b\0", 6),
                     {"bom"},
                     "iconv -f UTF-16 -t UTF-8 a.xml | varnotte convert - -o a-gbk.xml"},
        EncodingCase{"Utf16BeMark", std::string("\xFE\xFF\0<\0b", 6), {"bom"}, "UTF-16BE"},
        EncodingCase{
            "Utf32LeMark", std::string("\xFF\xFE\0\0<\0\0\0", 8), {"bom"}, "iconv -f UTF-32"},
        EncodingCase{"LoneFF", "<a>\n  \xFF</a>", {"not-gbk"}, "byte 0xFF at line 2, column 3"},
        EncodingCase{"Lone80", Doc("\x80"), {"not-gbk"}, "0x80"},
        EncodingCase{"TrailBelow40", Doc("\xB2\x30"), {"not-gbk"}, "offset 13"},
        EncodingCase{"Trail7F", Doc("\xB2\x7F"), {"not-gbk"}, "0xB2"},
        EncodingCase{"LeadAtTheEnd", "<a/>\xB2", {"not-gbk"}, "0xB2"},
        // Four-byte GB18030 characters are none of GBK, which the module steps by.
        EncodingCase{
            "Gb18030FourBytes", Declared("\"GB18030\"", "\x81\x30\x81\x30"), {"not-gbk"}, "0x81"}),
    [](const ::testing::TestParamInfo<EncodingCase>& row) { return row.param.name; });

TEST(InvoiceEncodingTest, StandardInputGetsFilterCommands) {
    std::vector<InputFinding> findings = CheckInvoiceEncoding(Doc(kUtf8), "-");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].fix.find("varnotte convert - -o OUT.xml"), std::string::npos)
        << findings[0].fix;
}

#ifndef _WIN32
TEST(ShellWordTest, QuotesWhatTheShellWouldSplitOrExpand) {
    EXPECT_EQ(ShellWord("dir/a-1.xml"), "dir/a-1.xml");
    EXPECT_EQ(ShellWord("发票 1.xml"), "'发票 1.xml'");
    EXPECT_EQ(ShellWord("it's$x.xml"), "'it'\\''s$x.xml'");
    EXPECT_EQ(ShellWord(""), "''");
}
#endif

TEST(DeclaredEncodingTest, ReadsOnlyARealDeclaration) {
    // Spaces around the equals sign and single quotes are accepted.
    EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\" encoding = 'UTF-8' ?><a/>"), "UTF-8");
    // A line break before the declaration is tolerated here.
    EXPECT_EQ(DeclaredEncoding("\n<?xml version=\"1.0\" encoding=\"GBK\"?><a/>"), "GBK");
    EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\"?><a encoding=\"UTF-8\"/>"), "");
    // The target must be exactly xml; a longer name that starts with it is another instruction.
    EXPECT_EQ(DeclaredEncoding("<?xml-stylesheet encoding=\"UTF-8\"?><a/>"), "");
    EXPECT_EQ(DeclaredEncoding("<a/><?xml version=\"1.0\" encoding=\"UTF-8\"?>"), "");
    // A value whose closing quote is absent counts as no declaration.
    EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\" encoding=\"UTF-8"), "");
}

} // namespace
} // namespace varnotte
