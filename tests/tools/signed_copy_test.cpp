// The signed-copy writer: where the signature goes, and that nothing else moves.
#include "signed_copy.h"
#include "xml_spans.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace varnotte {
namespace {

// A stand-in handler with the module's reading habits: the children of <input> are searched
// forward, one name after the other (a, b, qmz, c); a, b and c make the sign text.
InvoiceFacts ReadLikeAHandler(const char* text) {
    InvoiceFacts facts;
    std::string xml(text);
    if (xml.empty()) {
        // A nonzero result marks the text as unreadable, which the UnreadableInvoice row relies
        // on.
        facts.result = -1001;
        return facts;
    }
    std::vector<ElementSpan> spans = ScanElementSpans(xml);
    const ElementSpan* input = nullptr;
    for (const ElementSpan& s : spans) {
        if (s.name == "input" && s.isClosed) {
            input = &s;
            break;
        }
    }
    if (input == nullptr) {
        // Without a closed input element the facts keep their defaults, so neither type code nor
        // signature is set.
        return facts;
    }
    std::vector<const ElementSpan*> children;
    // Collects only direct children. Spans come in document order, and after each child the search
    // resumes behind its end tag, so anything nested in it starts too early to count. In
    // <a>1<qmz/></a><b>2</b> the list is a, b. The pointers refer into spans, which must stay
    // unchanged while they are in use.
    std::size_t after = input->startTagEnd;
    for (const ElementSpan& s : spans) {
        if (s.startTagBegin >= after && s.isClosed && s.endTagEnd <= input->endTagBegin) {
            children.push_back(&s);
            after = s.endTagEnd;
        }
    }
    // Shared by all the reads below: a hit moves it behind the element found, while a miss leaves
    // it alone, so an absent field does not block the later ones.
    std::size_t next = 0;
    auto read = [&](const char* name) {
        for (std::size_t i = next; i < children.size(); ++i) {
            if (children[i]->name == name) {
                next = i + 1;
                const ElementSpan& s = *children[i];
                // A self-closing tag has no content to cut out.
                return s.isEmptyTag ? std::string()
                                    : xml.substr(s.startTagEnd, s.endTagBegin - s.startTagEnd);
            }
        }
        return std::string();
    };
    facts.typeCode = "T";
    // The reads must run in this order, so a and b get statements of their own; inside one sum the
    // order of the calls would be unspecified. With children a, qmz, b, reading b moves the
    // position past qmz, and the signature comes out empty.
    std::string a = read("a");
    std::string b = read("b");
    facts.signature = read("qmz");
    facts.signText = a + b + read("c");
    return facts;
}

const char kSig[] = "MEUCIQD+/x==";

struct PlacementCase {
    const char* name;
    const char* xml;
    const char* expected; // nullptr: no copy is written
    bool inserted;
};

// GoogleTest calls this to show the parameter, so a failure names the row instead of dumping the
// bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class SignedCopyPlacement : public ::testing::TestWithParam<PlacementCase> {};

// Compares the whole copy with the expected text, then reads both versions back: the signature
// must be found and the sign text must not have changed. A refusal has to come with a reason.
TEST_P(SignedCopyPlacement, PutsTheSignatureWhereTheHandlerReadsItAndNothingElse) {
    const PlacementCase& c = GetParam();
    SignedCopy copy = WriteSignedCopy(c.xml, kSig, ReadLikeAHandler);
    if (c.expected == nullptr) {
        EXPECT_FALSE(copy.isWritten);
        EXPECT_FALSE(copy.problem.empty());
        return;
    }
    ASSERT_TRUE(copy.isWritten) << copy.problem;
    EXPECT_EQ(copy.xml, c.expected);
    EXPECT_EQ(copy.isInserted, c.inserted);
    InvoiceFacts before = ReadLikeAHandler(c.xml);
    InvoiceFacts after = ReadLikeAHandler(copy.xml.c_str());
    EXPECT_EQ(after.signature, kSig);
    EXPECT_EQ(after.signText, before.signText);
}

// An existing element is reused only if the forward search reaches it; then its content is
// replaced, spaces included, and its attributes stay. Otherwise a new one goes directly behind the
// last field read before it, or first in the container if there is none. On indented input it
// repeats the neighbour's line break and indentation, CRLF included.
const PlacementCase kPlacements[] = {
    {"EmptyElementFilledIn", "<input><a>1</a><b>2</b><qmz></qmz><c>3</c></input>",
     "<input><a>1</a><b>2</b><qmz>MEUCIQD+/x==</qmz><c>3</c></input>", false},
    {"OldSignatureReplaced", "<input><a>1</a><qmz> old = </qmz></input>",
     "<input><a>1</a><qmz>MEUCIQD+/x==</qmz></input>", false},
    {"SelfClosingKeepsItsAttributes", "<input><a>1</a><qmz k=\"v\"/></input>",
     "<input><a>1</a><qmz k=\"v\">MEUCIQD+/x==</qmz></input>", false},
    {"MissingInsertedBehindTheLastFieldBeforeIt", "<input><a>1</a><b>2</b><c>3</c></input>",
     "<input><a>1</a><b>2</b><qmz>MEUCIQD+/x==</qmz><c>3</c></input>", true},
    {"InsertedLinesUpWithItsNeighbour", "<input>\r\n  <a>1</a>\r\n  <b>2</b>\r\n</input>\r\n",
     "<input>\r\n  <a>1</a>\r\n  <b>2</b>\r\n  <qmz>MEUCIQD+/x==</qmz>\r\n</input>\r\n", true},
    {"InsertedAsFirstChildOfAnEmptyContainer", "<input></input>",
     "<input><qmz>MEUCIQD+/x==</qmz></input>", true},
    // A qmz that stands before b is passed over by the forward search: it stays as it is
    // and a new one goes where the handler looks.
    {"MisplacedElementLeftAloneAndAnotherInserted", "<input><a>1</a><qmz>x</qmz><b>2</b></input>",
     "<input><a>1</a><qmz>x</qmz><b>2</b><qmz>MEUCIQD+/x==</qmz></input>", true},
    {"NestedElementOfTheSameNameIsNotTheOne", "<input><a>1<qmz/></a><b>2</b></input>",
     "<input><a>1<qmz/></a><b>2</b><qmz>MEUCIQD+/x==</qmz></input>", true},
    {"MarkupLookalikesInCommentsAndCdataIgnored",
     "<input><!-- <qmz></qmz> --><a><![CDATA[<qmz>]]></a><b x='>'>2</b></input>",
     "<input><!-- <qmz></qmz> --><a><![CDATA[<qmz>]]></a><b x='>'>2</b>"
     "<qmz>MEUCIQD+/x==</qmz></input>",
     true},
    {"GbkTextAroundIsKept", "<input><a>\xB2\xE2\xCA\xD4</a><qmz/></input>",
     "<input><a>\xB2\xE2\xCA\xD4</a><qmz>MEUCIQD+/x==</qmz></input>", false},
    {"NoPlaceTheHandlerReads", "<body><a>1</a></body>", nullptr, false},
    {"UnreadableInvoice", "", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SignedCopyPlacement, ::testing::ValuesIn(kPlacements),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SignedCopy, RefusesASignatureThatIsNotBase64Text) {
    const char* xml = "<input><a>1</a><qmz/></input>";
    // Besides the empty text, each value has a character outside the Base64 alphabet: two that
    // would be markup, a space, and non-ASCII bytes.
    for (const char* bad : {"", "abc<d", "ab cd", "a&b", "\xB2\xE2"}) {
        SignedCopy copy = WriteSignedCopy(xml, bad, ReadLikeAHandler);
        EXPECT_FALSE(copy.isWritten) << bad;
    }
}

TEST(SignedCopy, RefusesAnInvoiceWithAZeroByte) {
    // The length is explicit to keep the zero: 29 bytes of invoice, the zero, and 4 bytes behind
    // it make 34. The handler takes a C string and would stop at byte 29, never seeing the rest.
    std::string xml("<input><a>1</a><qmz/></input>\0<x/>", 34);
    EXPECT_FALSE(WriteSignedCopy(xml, kSig, ReadLikeAHandler).isWritten);
}

struct SpanCase {
    const char* name;
    const char* xml;
    const char* names; // element names in document order, joined by ","
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class XmlSpans : public ::testing::TestWithParam<SpanCase> {};

// Joins the names in the order returned, so a missing, extra or misplaced element shows up in one
// comparison.
TEST_P(XmlSpans, FindsTheElementsAndSkipsTheRest) {
    std::string joined;
    for (const ElementSpan& s : ScanElementSpans(GetParam().xml)) {
        joined += (joined.empty() ? "" : ",") + s.name;
    }
    EXPECT_EQ(joined, GetParam().names);
}

// A ">" inside quotes, a DOCTYPE subset or a processing instruction does not end the construct.
// When the input breaks off, elements already found are still listed, even unclosed ones such as a
// in "<a><b". The byte 0x5D is "]" on its own but here the second half of a GBK character, so it
// belongs to the name.
const SpanCase kSpans[] = {
    {"Nested", "<?xml version=\"1.0\"?><a><b/><c x=\"/>\">t</c></a>", "a,b,c"},
    {"DoctypeWithSubset", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "a"},
    {"ProcessingInstructionWithGt", "<?p a>b?><a/>", "a"},
    {"UnterminatedTagEndsTheScan", "<a><b", "a"},
    {"UnterminatedCommentEndsTheScan", "<a><!-- <b/>", "a"},
    {"GbkNameWithTrailByteOfBracket", "<\xB2\x5D/><z/>", "\xB2\x5D,z"},
    {"StrayEndTagClosesNothing", "<a></x><b/></a>", "a,b"},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlSpans, ::testing::ValuesIn(kSpans),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(XmlSpans, OffsetsCoverTagsExactly) {
    std::string xml = "<r><qmz a='1'>v</qmz><e/></r>";
    std::vector<ElementSpan> spans = ScanElementSpans(xml);
    // Elements are ordered by their start tags, so the indexes below are r, qmz and e.
    ASSERT_EQ(spans.size(), 3u);
    const ElementSpan& q = spans[1];
    EXPECT_EQ(xml.substr(q.startTagBegin, q.startTagEnd - q.startTagBegin), "<qmz a='1'>");
    EXPECT_EQ(xml.substr(q.endTagBegin, q.endTagEnd - q.endTagBegin), "</qmz>");
    EXPECT_TRUE(spans[2].isEmptyTag);
    // For a self-closing element endTagEnd is the end of its only tag, so the range from
    // startTagBegin to endTagEnd covers any closed element, and code can step past it without a
    // special case.
    EXPECT_EQ(xml.substr(spans[2].startTagBegin, spans[2].endTagEnd - spans[2].startTagBegin),
              "<e/>");
    EXPECT_FALSE(spans[0].isEmptyTag);
    EXPECT_TRUE(spans[0].isClosed);
}

} // namespace
} // namespace varnotte
