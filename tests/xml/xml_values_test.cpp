/*
 * Checks what the document's value readers return for element text, attributes and decoded ranges.
 * The table tests load a row's text, move to the root element and read there; the text table puts
 * the same value through four readers, by position, by record, into a caller's string and as a
 * view, which must agree. The remaining tests call the readers with records and byte ranges at and
 * beyond the limits, where the answer is an empty string or a shortened one, not an error. SetText
 * must come first, since the readers work on the text and index it leaves.
 */
#include "row_name.h"
#include "xml/xml_doc.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using namespace varnotte;

struct TextRow {
    const char* name;
    std::string text; // the root element's text is read
    std::string expected;
};

class ElementTextTable : public testing::TestWithParam<TextRow> {};

TEST_P(ElementTextTable, ReadsTheRootsText) {
    CXmlDoc doc;
    doc.SetText(GetParam().text.c_str());
    // A null name takes the first element whatever it is called. The result of SetText is not
    // checked, because some rows are not well formed on purpose, such as "<a>text".
    doc.FindElement(nullptr);
    EXPECT_EQ(doc.GetElementText(), GetParam().expected);
    EXPECT_EQ(doc.GetElementTextAt(doc.CurrentPosition()), GetParam().expected);
    // The old content is longer than the expected values, so a reader that appended or overwrote
    // only the front would be caught.
    std::string read = "left from an earlier read, longer than any row's text";
    doc.ReadElementText(read);
    EXPECT_EQ(read, GetParam().expected);
    // The view: of the document's own bytes when nothing was decoded into the scratch string.
    std::string scratch = "left from an earlier read";
    // For "<a>1&amp;2</a>" the value "1&2" stands nowhere in the text in one piece, so it has to
    // be built in the scratch string; " x " can be viewed in place.
    const std::string_view view = doc.ElementText(scratch);
    EXPECT_EQ(view, GetParam().expected);
    const std::string& whole = doc.GetText();
    // The view may point into another string, and the built-in <= on pointers into different
    // arrays has no specified result; std::less_equal gives a total order.
    const std::less_equal<const char*> notAfter;
    const bool inText = notAfter(whole.data(), view.data()) &&
                        notAfter(view.data() + view.size(), whole.data() + whole.size());
    // An empty scratch string means that the view must lie within the document's text; otherwise
    // it must start at the scratch string. This also requires the stale content to be emptied when
    // nothing is decoded.
    EXPECT_TRUE(view.empty() || (scratch.empty() ? inText : view.data() == scratch.data()));
}

// A numeric reference gives one byte for values 1 to 255 and nothing outside them: &#200; is \xC8,
// &#300; vanishes. Up to seven digits are read, so &#0000067; is "C", while eight digits leave the
// reference as text. A child element makes the whole text empty, but comments and instructions
// only drop out.
const TextRow kTextRows[] = {
    {"NotTrimmed", "<a> x </a>", " x "},
    // The third "=" expects no value: the quote is text and the first ">" ends the start tag.
    {"ThirdEqualsExpectsNoValue", "<fpdm x==='>'>123</fpdm>", "'>123"},
    {"NamedEntity", "<a>1&amp;2</a>", "1&2"},
    {"AllNamedEntities", "<a>&lt;&amp;&gt;&apos;&quot;</a>", "<&>'\""},
    {"UnknownEntityStays", "<a>&nbsp;</a>", "&nbsp;"},
    {"EntityWithoutSemicolonStays", "<a>&amp x</a>", "&amp x"},
    {"LoneAmpersand", "<a>a & b&</a>", "a & b&"},
    {"DecimalAndHexReferences", "<a>&#65;&#x42;</a>", "AB"},
    {"SevenDigitsAreRead", "<a>&#0000067;&#x0000044;</a>", "CD"},
    {"EightDigitsStayAsText", "<a>&#00000065;</a>", "&#00000065;"},
    {"ValueAbove255GivesNothing", "<a>x&#300;y</a>", "xy"},
    {"ValueAbove65535GivesNothing", "<a>x&#70000;y</a>", "xy"},
    {"ZeroGivesNothing", "<a>x&#0;y</a>", "xy"},
    {"NegativeGivesNothing", "<a>x&#-65;y</a>", "xy"},
    {"NoDigitsGiveNothing", "<a>x&#;y&#zz;</a>", "xy"},
    {"LeadingSpaceAndPlus", "<a>&# +65;</a>", "A"},
    {"UppercaseXIsDecimal", "<a>x&#X41;</a>", "x"},
    {"HexPrefixAccepted", "<a>&#x0x41;</a>", "A"},
    {"DigitsStopAtOtherCharacter", "<a>&#65z;</a>", "A"},
    {"ByteAbove127", "<a>&#200;</a>", "\xC8"},
    {"GbkTrailSemicolonIsNoEnd", "<a>&#\x81;5;</a>", ""},
    {"GbkTrailAmpersandIsNoEntity", "<a>\x81&amp;</a>", "\x81&amp;"},
    {"RunsAroundReferences", "<a>ab\xB1\xB1&lt;cd\xB1\xB1&#65;\xB1&amp;</a>",
     "ab\xB1\xB1<cd\xB1\xB1"
     "A\xB1&amp;"},
    {"GbkTrailLessThan", "<a>\x81<b</a>", "\x81<b"},
    {"GbkTrailGreaterThan", "<a>x\x81>y</a>", "x\x81>y"},
    {"GbkTrailBrackets", "<a>\x81[\x81]\x81\\</a>", "\x81[\x81]\x81\\"},
    {"CDataUndecoded", "<a><![CDATA[<x>&amp;]]></a>", "<x>&amp;"},
    {"CDataJoinsText", "<a>1<![CDATA[2]]>3&lt;</a>", "123<"},
    {"EmptyCData", "<a><![CDATA[]]></a>", ""},
    {"CommentsContributeNothing", "<a>1<!--c-->2</a>", "12"},
    {"WhiteSpaceNodesContributeNothing", "<a>  <!--c-->  </a>", ""},
    {"WhiteSpaceBeforeTextStays", "<a><!--c--> x</a>", " x"},
    {"ProcessingInstructionContributesNothing", "<a>x<?p?>y</a>", "xy"},
    {"UnmatchedEndTagInside", "<a>t</b>u</a>", "tu"},
    {"ChildElementGivesEmpty", "<a><b>t</b></a>", ""},
    {"MixedContentGivesEmpty", "<a>x<b/>y</a>", ""},
    {"EmptyElement", "<a/>", ""},
    {"NotEnded", "<a>text", ""},
    {"EmptyContent", "<a></a>", ""},
};

INSTANTIATE_TEST_SUITE_P(Values, ElementTextTable, testing::ValuesIn(kTextRows), RowName());

struct AttributeRow {
    const char* name;
    std::string text; // an attribute of the root element is read
    const char* attribute;
    std::string expected;
};

class AttributeTable : public testing::TestWithParam<AttributeRow> {};

TEST_P(AttributeTable, ReadsTheRootsAttribute) {
    CXmlDoc doc;
    doc.SetText(GetParam().text.c_str());
    ASSERT_TRUE(doc.FindElement(nullptr));
    EXPECT_EQ(doc.GetAttribute(GetParam().attribute), GetParam().expected);
}

// An attribute without "=" has its own name as value, and a "/" or "?" where a name is expected
// ends the search. In "<x\x81 a='1'/>" the blank is the second byte of a character, so the
// element's name runs on through the "a" and no attribute of that name is left.
const AttributeRow kAttributeRows[] = {
    {"Quoted", "<body yylxdm=' 01 '/>", "yylxdm", " 01 "},
    {"Missing", "<body/>", "yylxdm", ""},
    {"FirstWins", "<x a='1' a='2'/>", "a", "1"},
    {"Unquoted", "<x a=1>", "a", "1"},
    {"UnquotedRunsToSpace", "<x a=1/2 b=3/>", "a", "1/2"},
    {"NoValueGivesName", "<x a>", "a", "a"},
    {"NoValueBeforeSlash", "<x a/>", "a", "a"},
    {"NoValueBeforeOtherName", "<x a b='2'/>", "a", "a"},
    {"SpacesAroundEquals", "<x a = \"1\"/>", "a", "1"},
    // A value run that would be empty is the character that stopped it.
    {"EqualsThenEnd", "<x a=>", "a", ">"},
    {"EqualsSpaceThenEnd", "<x a= >", "a", ">"},
    {"LoneGreaterIsAnotherValue", "<x b=> a>", "a", "a"},
    {"EqualsThenEndOfText", "<x 'y>' a=", "a", ""},
    {"SecondAttribute", "<x b=\"2\" a=\"1\"/>", "a", "1"},
    {"LongerNameDoesNotMatch", "<x ab=1 a=2>", "a", "2"},
    {"ValueIsNotAName", "<x c=a a=5>", "a", "5"},
    {"QuotedTokenInNamePositionSkipped", "<x 'a'=2 a=3>", "a", "3"},
    {"ElementNameIsNotAnAttribute", "<a b='1'/>", "a", ""},
    {"SlashEndsTheTag", "<x / a=1>", "a", ""},
    {"QuestionMarkEndsTheTag", "<x ? a=1>", "a", ""},
    {"AskedNameWithPath", "<x a='1'/>", "a/b", "1"},
    {"Entities", "<x a=\"&lt;&#65;&amp;\"/>", "a", "<A&"},
    {"OtherQuoteInside", "<x a=\"it's\"/>", "a", "it's"},
    {"GbkTrailQuoteInValue", "<x a='\x81''/>", "a", "\x81'"},
    {"GbkTrailGreaterThanInUnquotedValue", "<x a=\x81> b='1'/>", "a", "\x81>"},
    {"GbkTrailBackslashInName", "<x k\x81\\=1 />", "k\x81\\", "1"},
    {"GbkTrailBracketInValue", "<x a='\x81[\x81]'/>", "a", "\x81[\x81]"},
    {"GbkTrailSlashInName", "<x k\x81/=1 />", "k\x81/", "1"},
    {"FirstAttributeLongerName", "<x ab='1' a='2'/>", "a", "2"},
    {"GbkTrailSpaceInElementName", "<x\x81 a='1'/>", "a", ""},
    {"TabBeforeFirstAttribute", "<x\ta='1'/>", "a", "1"},
};

INSTANTIATE_TEST_SUITE_P(Values, AttributeTable, testing::ValuesIn(kAttributeRows), RowName());

TEST(Values, ReadersOutsideTheIndexGiveEmpty) {
    CXmlDoc doc;
    EXPECT_EQ(doc.GetElementText(), "");
    ASSERT_TRUE(doc.SetText("<a x='1'>t</a>"));
    // Record 0 is not an element; the element "a" is record 1, and record 2 lies behind the index.
    EXPECT_EQ(doc.GetAttributeAt(0, "x"), "");
    EXPECT_EQ(doc.GetAttributeAt(1, nullptr), "");
    EXPECT_EQ(doc.GetAttributeAt(1, "x"), "1");
    EXPECT_EQ(doc.GetAttributeAt(2, "x"), "");
    EXPECT_EQ(doc.GetAttributeAt(-1, "x"), "");
    EXPECT_EQ(doc.GetElementTextAt(1), "t");
    EXPECT_EQ(doc.GetElementTextAt(2), "");
    EXPECT_EQ(doc.GetElementTextAt(-5), "");
    EXPECT_EQ(doc.DecodeEntities(9, 1), "t");
    // The text has 14 bytes, so a length of 100 from offset 10 is cut to the 4 that remain, and
    // offset 14 already gives nothing.
    EXPECT_EQ(doc.DecodeEntities(10, 100), "</a>");
    EXPECT_EQ(doc.DecodeEntities(-1, 3), "");
    EXPECT_EQ(doc.DecodeEntities(14, 1), "");
    EXPECT_EQ(doc.DecodeEntities(0, -1), "");
}

TEST(Values, EntityMustLieWithinTheRange) {
    CXmlDoc doc;
    doc.SetText("<a>&amp;&#65;</a>");
    // The reference fills the 5 bytes 3 to 7. With a length of 4 its semicolon is outside the
    // range, so it stays as text although the semicolon follows in the document.
    EXPECT_EQ(doc.DecodeEntities(3, 4), "&amp");
    EXPECT_EQ(doc.DecodeEntities(3, 5), "&");
    EXPECT_EQ(doc.DecodeEntities(8, 4), "&#65");
}

} // namespace
