/*
 * Pins down how a text is cut into nodes and names, and how a scanned name is compared with a
 * caller's. In the tables a row gives the bytes, a fresh TagScanner reads them, and the outcome is
 * compared with the row's. The scanner carries the position from one ScanNode call to the next and
 * holds the range of the last name, which ScannedText and NameMatches read afterwards. Several
 * rows hold a double-byte character whose second byte looks like a delimiter and must not act as
 * one. A random test holds the separate name length functions to ScanName.
 */
#include "row_name.h"
#include "scanned_name.h"
#include "xml/xml_tokenizer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace varnotte;

// kind@start+length, "/" for the empty-element marker, then the node's text.
std::string Describe(const ScannedNode& node) {
    // The kind prints as its number, so a faulty tag starts with -1, and its text is the error
    // message.
    std::string s = std::to_string(node.kind) + "@" + std::to_string(node.start) + "+" +
                    std::to_string(node.length);
    if (node.isEmpty) {
        s += "/";
    }
    // A node without text adds no trailing space: "</a >" reads "0@0+5", so an end tag's name does
    // not show here.
    if (!node.text.empty()) {
        s += " " + node.text;
    }
    return s;
}

// Walks the text with one scanner and checks on the way that the scanner goes on exactly where
// each node ends. A faulty tag is a node like the others and does not stop the walk.
std::vector<std::string> ScanAll(const std::string& text) {
    TagScanner scanner(text.c_str(), static_cast<int>(text.size()));
    std::vector<std::string> nodes;
    ScannedNode node;
    while (ScanNode(scanner, node) != NodeEndOfText) {
        nodes.push_back(Describe(node));
        EXPECT_EQ(scanner.next, node.start + node.length);
        // A node takes at least one byte, so more nodes than bytes means that the scanner is
        // stuck; without the break the loop would not end.
        if (nodes.size() > text.size()) {
            ADD_FAILURE() << "the scanner does not advance";
            break;
        }
    }
    // The end of the text is reported just behind the last byte, which for an empty text is offset
    // 0.
    EXPECT_EQ(node.start, static_cast<int>(text.size()));
    return nodes;
}

struct ScanRow {
    const char* name;
    std::string text;
    std::vector<std::string> nodes;
};

class ScanNodeTable : public testing::TestWithParam<ScanRow> {};

TEST_P(ScanNodeTable, CutsTheTextIntoNodes) {
    EXPECT_EQ(ScanAll(GetParam().text), GetParam().nodes);
}

// Starts and lengths can be checked by counting. In "<a x='>'></a>" the quoted ">" is passed over,
// so the start tag takes the 9 bytes 0 to 8 and the end tag the 4 from offset 9. In "<a 'x>'>" no
// "=" stands before the quote, so the tag ends after 6 bytes and the last 2 are text.
const ScanRow kScanRows[] = {
    {"Element", "<a>", {"1@0+3 a"}},
    {"ElementNameEndsAtSpace", "<ab c='1'>", {"1@0+10 ab"}},
    {"EndTag", "</a >", {"0@0+5"}},
    {"EmptyAfterName", "<a/>", {"1@0+4/ a"}},
    {"EmptyAfterSpace", "<a x='1' />", {"1@0+11/ a"}},
    {"EmptyAfterQuote", "<a x=\"1\"/>", {"1@0+10/ a"}},
    {"SlashInUnquotedValueIsNoEmptyMarker", "<a x=1/>", {"1@0+8 a"}},
    {"SlashAfterOtherCharacterIsNoEmptyMarker", "<a x/>", {"1@0+6 a"}},
    {"QuotedGreaterThanDoesNotEndTag", "<a x='>'></a>", {"1@0+9 a", "0@9+4"}},
    {"QuoteOnlyAfterEquals", "<a 'x>'>", {"1@0+6 a", "2@6+2"}},
    {"DoubleEqualsStartsUnquotedValue", "<a x==\">\">", {"1@0+8 a", "2@8+2"}},
    {"SpaceBeforeQuotedValue", "<a x= '>'>", {"1@0+10 a"}},
    // Only the first "=" of a run expects a value, which the second one is.
    {"ThirdEqualsExpectsNoValue",
     "<fpdm x==='>'>123</fpdm>",
     {"1@0+12 fpdm", "2@12+2", "2@14+3", "0@17+7"}},
    {"EqualsAfterSpaceIsTheValue", "<a x= ='>'>", {"1@0+9 a", "2@9+2"}},
    {"LessThanInQuoteEndsFaultyTag",
     "<1 x='<a/>'><b/>",
     {"-1@0+6 Incorrect tag name character at offset 0", "1@6+4/ a", "2@10+2", "1@12+4/ b"}},
    {"LessThanAfterLtIsAFaultyTagOfItsOwn",
     "<<a/>",
     {"-1@0+1 Incorrect tag name character at offset 0", "1@1+4/ a"}},
    {"DoctypeKeepsTheFaultOfANestedTag",
     "<!DOCTYPE d [<1>]><a/>",
     {"-1@0+18 Incorrect tag name character at offset 0", "1@18+4/ a"}},
    {"LessThanInQuoteEndsNestedFaultyTag",
     "<!DOCTYPE d [<1 x='<'>]>",
     {"-1@0+19 Incorrect tag name character at offset 0",
      "-1@19+3 Incorrect tag name character at offset 19", "2@22+2"}},
    {"Text", "ab<a>", {"2@0+2", "1@2+3 a"}},
    {"TextEndsAtGreaterThan", "a>b", {"2@0+2", "2@2+1"}},
    {"WhiteSpace", " \t\r\n<a>", {"4@0+4", "1@4+3 a"}},
    {"WhiteSpaceThenText", "  x<a>", {"2@0+3", "1@3+3 a"}},
    {"WhiteSpaceAtEnd", "<a> ", {"1@0+3 a", "4@3+1"}},
    {"Comment", "<!--x-->", {"32@0+8"}},
    {"CommentWithGreaterThan", "<!-- a>b -->", {"32@0+12"}},
    {"ShortestComment", "<!-->", {"32@0+5"}},
    {"ProcessingInstruction", "<?p x?>", {"16@0+7 p"}},
    {"ProcessingInstructionTargetIncludesQuestionMark", "<?p?>", {"16@0+5 p?"}},
    {"CData", "<![CDATA[<x>]]>", {"8@0+15"}},
    {"CDataAnyLetters", "<![Cz]]>", {"8@0+8"}},
    {"Doctype", "<!DOCTYPE d [<!ELEMENT d ANY>]>", {"64@0+31"}},
    {"DoctypeWithQuotedDeclaration",
     "<!DOCTYPE d [<!ENTITY e '>'>]><a/>",
     {"64@0+30", "1@30+4/ a"}},
    {"Declaration", "<!ELEMENT d '>'>", {"64@0+16"}},
    {"IncorrectNameCharacter", "<1a/>", {"-1@0+5 Incorrect tag name character at offset 0"}},
    {"IncorrectAfterLtEndsAtLt",
     "x<=<a>",
     {"2@0+1", "-1@1+2 Incorrect tag name character at offset 1", "1@3+3 a"}},
    {"IncorrectBangTag", "<!x>", {"-1@0+4 Incorrect ! tag at offset 0"}},
    {"BracketInsideDoctype", "<!DOCTYPE d <![x]>>", {"-1@0+19 Incorrect ! tag at offset 0"}},
    {"IncorrectCommentTag", "<!-x>", {"-1@0+5 Incorrect comment tag at offset 0"}},
    {"IncorrectCDataTag", "<![x>", {"-1@0+5 Incorrect tag at offset 0"}},
    {"UnterminatedElement", "<a x='>", {"-1@0+7 Element tag at offset 0 unterminated"}},
    {"UnterminatedEndTag",
     "<a><b><e/></b",
     {"1@0+3 a", "1@3+3 b", "1@6+4/ e", "-1@10+3 Element end tag at offset 10 unterminated"}},
    {"UnterminatedComment", "<!-- x", {"-1@0+6 Comment at offset 0 unterminated"}},
    {"UnterminatedCData", "<![CDATA[x]>", {"-1@0+12 CDATA Section at offset 0 unterminated"}},
    {"UnterminatedProcessingInstruction",
     "<?p >",
     {"-1@0+5 Processing instruction at offset 0 unterminated"}},
    {"UnterminatedDoctype",
     "<!DOCTYPE d [<!ELEMENT d>",
     {"-1@0+25 Doctype at offset 0 unterminated"}},
    {"UnterminatedDeclaration", "<!ELEMENT", {"-1@0+9 Doctype at offset 0 unterminated"}},
    {"UnterminatedAfterLt", "a<", {"2@0+1", "-1@1+1 tag at offset 1 unterminated"}},
    {"UnterminatedAfterBangDash", "<!-", {"-1@0+3 tag at offset 0 unterminated"}},
    {"UnterminatedReplacesIncorrect", "<1 x", {"-1@0+4 tag at offset 0 unterminated"}},
    // A lead byte takes the next byte with it, whatever it is.
    {"GbkTrailGreaterThanContinuesTag", "<a\x81>>", {"1@0+5 a\x81>"}},
    {"GbkTrailSlashIsNoEmptyMarker", "<a \x81/>", {"1@0+6 a"}},
    {"GbkTrailLessThanInText", "\x81<x<a>", {"2@0+3", "1@3+3 a"}},
    {"GbkTrailGreaterThanInText", "\x81>x", {"2@0+3"}},
    {"GbkTrailQuoteInValue", "<a v='\x81'>'/>", {"1@0+12/ a"}},
    {"GbkTrailBackslashInName", "<a\x81\\>", {"1@0+5 a\x81\\"}},
    {"GbkLeadByteAtEnd", "x\x81", {"2@0+2"}},
};

INSTANTIATE_TEST_SUITE_P(Tokenizer, ScanNodeTable, testing::ValuesIn(kScanRows), RowName());

TEST(Tokenizer, EndTagLeavesItsNameRangeInTheScanner) {
    // The name is the range of offsets 2 to 5. The backslash at 5 would end a name, but here it is
    // the second byte of the character that \x81 starts; the space at 6 ends it.
    const char text[] = "</ab\x81\\ x>";
    TagScanner scanner(text, static_cast<int>(std::strlen(text)));
    ScannedNode node;
    ASSERT_EQ(ScanNode(scanner, node), NodeEndTag);
    EXPECT_EQ(ScannedText(scanner), "ab\x81\\");
    EXPECT_TRUE(NameMatches(scanner, "ab\x81\\"));
}

// The offset is moved in place to the first byte that is not white space. In a text of two blanks
// that is the terminator at offset 2, and the result is false.
TEST(Tokenizer, SkipSpaceTellsWhetherTextFollows) {
    int offset = 0;
    EXPECT_TRUE(SkipSpace(" \t\r\nx", offset));
    EXPECT_EQ(offset, 4);
    offset = 0;
    EXPECT_FALSE(SkipSpace("  ", offset));
    EXPECT_EQ(offset, 2);
}

struct NameRow {
    const char* name;
    std::string text; // scanned from offset 0
    std::string scanned;
    bool result;
};

class ScanNameTable : public testing::TestWithParam<NameRow> {};

TEST_P(ScanNameTable, ScansOneName) {
    const NameRow& row = GetParam();
    TagScanner scanner(row.text.c_str(), static_cast<int>(row.text.size()));
    EXPECT_EQ(ScanName(scanner), row.result);
    EXPECT_EQ(ScannedText(scanner), row.scanned);
    // The range includes its last byte, so the next scan starts at end + 1, also when no name was
    // found.
    EXPECT_EQ(scanner.next, scanner.end + 1);
}

// A delimiter ends a name, but standing first it is the whole name: ">x" gives ">". In "a\x81>b>"
// the first ">" belongs to the character before it, so only the second one ends the name.
const NameRow kNameRows[] = {
    {"SkipsSpace", "  ab cd", "ab", true},
    {"StopsAtEquals", "ab=1", "ab", true},
    {"StopsAtBackslash", "a\\b", "a", true},
    {"StopsAtBang", "a!b", "a", true},
    {"DelimiterAloneIsTheName", ">x", ">", true},
    {"EndOfText", "  ", "", false},
    {"GbkTrailBackslash", "a\x81\\b c", "a\x81\\b", true},
    {"GbkTrailBracket", "a\x81[b>", "a\x81[b", true},
    {"GbkTrailGreaterThan", "a\x81>b>", "a\x81>b", true},
};

INSTANTIATE_TEST_SUITE_P(Tokenizer, ScanNameTable, testing::ValuesIn(kNameRows), RowName());

// Random names and delimiters, with double-byte characters across the vector step and texts
// that end within it: both versions of the name scan read what ScanName reads.
TEST(Tokenizer, ScannedNameLengthIsWhatScanNameReads) {
    static const char kMarked[] = {' ',  '\t',   '\n',   '\r',   '<',    '>',   '=',
                                   '\\', '/',    '?',    '!',    '[',    ']',   'a',
                                   '_',  '\x01', '\x81', '\xFE', '\x80', '\xFF'};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 4000; ++round) {
        std::string text(static_cast<std::size_t>(random() % 40), 'x');
        for (char& c : text) {
            const unsigned r = random();
            // About one byte in four comes from the marked list; the others are plain letters,
            // which leaves runs of name between the delimiters.
            c = (r % 4) == 0 ? kMarked[(r >> 2) % sizeof kMarked] : static_cast<char>('a' + r % 26);
        }
        // ScanName skips white space before a name, while the length functions count from the
        // first byte they are given, so a leading blank would make the two differ.
        if (!text.empty() && IsByteOf(text[0], kSpace)) {
            text[0] = 'x';
        }
        const int size = static_cast<int>(text.size());
        TagScanner scanner(text.c_str(), size);
        ScanName(scanner);
        const int scanned = scanner.end - scanner.start + 1;
        ASSERT_EQ(ScannedNameLengthPortable(text.c_str(), size + 1), scanned) << text;
#if defined(__SSE2__)
        // Readable bytes from the text, its terminator included, or the 16 of a longer buffer.
        std::string padded = text;
        // A text of 5 bytes has 6 readable ones with its terminator, fewer than a 16-byte load
        // needs; padded it has 21. The length found must be the same for both, whatever may be
        // read behind the name.
        padded.resize(text.size() + 16, '\0');
        ASSERT_EQ(ScannedNameLengthSse2(text.c_str(), size + 1), scanned) << text;
        ASSERT_EQ(ScannedNameLengthSse2(padded.c_str(), size + 16), scanned) << text;
#endif
    }
}

struct MatchRow {
    const char* name;
    std::string range; // the scanned name
    const char* given;
    bool matches;
};

class NameMatchesTable : public testing::TestWithParam<MatchRow> {};

TEST_P(NameMatchesTable, ComparesTheScannedName) {
    const MatchRow& row = GetParam();
    // No scan runs here: the range is set by hand to the whole row, 0 to 4 for "input". As the
    // last byte is included, an empty range is start 0 and end -1.
    TagScanner scanner(row.range.c_str(), static_cast<int>(row.range.size()));
    scanner.start = 0;
    scanner.end = static_cast<int>(row.range.size()) - 1;
    EXPECT_EQ(NameMatches(scanner, row.given), row.matches);
}

// The given name may go on behind the scanned one if a delimiter follows, as in "input/x" or
// "a=1". A dot is no delimiter, so "a.b" fails against "a", and so does a given name that ends too
// early, as "bod" against "body".
const MatchRow kMatchRows[] = {
    {"Same", "input", "input", true},
    {"CaseSensitive", "input", "Input", false},
    {"GivenShorter", "body", "bod", false},
    {"GivenLonger", "bod", "body", false},
    {"PathIgnored", "input", "input/x", true},
    {"IndexIgnored", "input", "input[1]", true},
    {"ClosingBracket", "input", "input]", true},
    {"EqualsFollows", "a", "a=1", true},
    {"SpaceFollows", "a", "a b", true},
    {"OtherFollows", "a", "a.b", false},
    {"EmptyRangeEmptyName", "", "", true},
    {"EmptyRange", "", "a", false},
    {"Null", "a", nullptr, false},
    {"GbkSame", "\x81[\x82]", "\x81[\x82]", true},
    // "[" after the range would end the comparison, but here it is a trail byte.
    {"GbkTrailBracketAfterRange", "a\x81", "a\x81[", false},
};

INSTANTIATE_TEST_SUITE_P(Tokenizer, NameMatchesTable, testing::ValuesIn(kMatchRows), RowName());

} // namespace
