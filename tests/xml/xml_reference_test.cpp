// The index against the plain reference index where the fuzz target's small inputs never go:
// tags beyond what a record holds and deep nesting, whose handling the reference copies from
// the index, and the decided readings, word for word.
#include "long_documents.h"
#include "row_name.h"
#include "xml/xml_doc.h"
#include "xml_reference.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace varnotte;

struct ReferenceRow {
    const char* name;
    std::string text;
};

class ReferenceTable : public testing::TestWithParam<ReferenceRow> {};

TEST_P(ReferenceTable, IndexIsTheReferenceWordForWord) {
    const std::string& text = GetParam().text;
    CXmlDoc doc;
    const bool wellFormed = doc.SetText(text.c_str());
    const reference::CReferenceDoc ref(text.c_str());
    EXPECT_EQ(wellFormed, ref.CheckDocument());
    EXPECT_EQ(doc.GetErrorText(), ref.ErrorText());
    ASSERT_EQ(doc.RecordsInUse(), static_cast<int>(ref.Records().size()));
    int differing = 0;
    int first = -1;
    for (int n = 0; n < doc.RecordsInUse(); ++n) {
        const ElementRecord a = doc.GetRecord(n);
        if (std::memcmp(&a, &ref.Records()[static_cast<std::size_t>(n)], sizeof a) != 0) {
            first = first < 0 ? n : first;
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "first at record " << first;
    for (int n = 0; n < doc.RecordsInUse() && n < 8; ++n) {
        EXPECT_EQ(doc.GetElementTextAt(n), ref.GetElementTextAt(n)) << n;
        EXPECT_EQ(doc.GetAttributeAt(n, "x"), ref.GetAttributeAt(n, "x")) << n;
    }
}

// Tags that hold a "<" and end at every offset of a block, each followed by a double-byte
// character whose trail is "<" and by one that is not: the pass goes on from a tag's end, and
// may start a block there.
std::string TagsEndingEverywhere() {
    std::string s = "<r>";
    for (int k = 0; k < 200; ++k) {
        s += "<a x='<" + std::string(static_cast<std::size_t>(k), 'y') + "'>";
        s += k % 2 != 0 ? "\x81<b/>" : "\xB1<c/>\xB1\xB1<d/>";
        s += "</a>";
    }
    return s + "</r>";
}

const ReferenceRow kReferenceRows[] = {
    {"StartTagJustBelow4MiB", WithStartTag(ElementRecord::kMaxStartTagLength)},
    {"StartTagOf4MiB", WithStartTag(ElementRecord::kMaxStartTagLength + 1)},
    {"EndTagOf511Bytes", "<r><a>t</a" + std::string(507, ' ') + "></r>"},
    {"EndTagOver511Bytes", "<r><a>t</a" + std::string(596, ' ') + "></r>"},
    {"NestingBeyond65535Levels", Repeat("<a>", 70000) + "x" + Repeat("</a>", 70000)},
    {"SecondSegment", "<r>" + Repeat("<b/>", 70000) + "</r>"},
    {"DeepNotEndedInsideAnEndTag", "<r>" + Repeat("<a>", 3000) + "</r>"},
    {"EqualsThenEnd", "<x a=>t</x>"},
    {"NotEndedKeepsTheLastAppendedChild", "<a/><b><c/>"},
    {"TagsEndingAtEveryOffsetOfABlock", TagsEndingEverywhere()},
    {"NameHoldingALessThan", "<r><a<b>t</a<b><c/><d<<e/></r>"},
    // Elements that hold text alone, closed in one step by their own end tag, and the near
    // misses that the general path reads.
    {"TextOnlyElementsOfEveryEnd",
     "<r><a>t</a><ab>t</a><a>t</ab></ab><a>t</a ><a x='1'>t</a><b>\x81</b><\x81\x82>t</\x81\x82>"
     "<c></c><d>t</d></r>"},
    {"TextOnlyElementEndTagOf511Bytes",
     "<r><" + std::string(508, 'n') + ">t</" + std::string(508, 'n') + "></r>"},
    {"TextOnlyElementEndTagOf512Bytes",
     "<r><" + std::string(509, 'n') + ">t</" + std::string(509, 'n') + "></r>"},
    {"TextOnlyElementCutInItsEndTag", "<r><a>t</a"},
    {"TextOnlyElementCutAfterItsEndTagName", "<r><abc>t</ab"},
    {"ThirdEqualsExpectsNoValue", "<fpdm x==='>'>123</fpdm>"},
    {"LessThanInQuoteEndsFaultyTag", "<1 x='<a/>'><b/>"},
    // Start tags with plain attributes, read by the pass itself, and the near misses that the
    // tokenizer reads.
    {"PlainAttributesAndNearMisses",
     "<r a=\"1\"><a b='1' c=\"2\">t</a><a b=\"1\"/><a b=\"1\" /><a  b=\"\" >t</a><a b=\"x>y/\"/>"
     "<a b=\"<c/>\">t</a><a b=\"\x81\x82\">t</a><a b==\"1\">t</a><a b= \"1\">t</a><a b =\"1\"/>"
     "<a b=\"1\"c=\"2\"/><a b=\"1\"/ ><a b>t</a><a b=1>t</a><a b='\"'/><a b=\"1\"\t\n/><a\tb='1'>"
     "t</a><a b=\"/\">t</a><a ?='1'/><a b='1'></r>"},
    {"PlainInstructionsAndNearMisses",
     "<?xml version=\"1.0\" encoding=\"GBK\"?><?a>b?><?><r><?><?x?y> ?><?\x81?>?><a/></r>"},
    {"InstructionAtTheStartEndingAtOffsetTwo", "<?><r/>?><?\x81"},
    {"InstructionCut", "<r/><?x"},
    {"PlainAttributeCutInItsName", "<r><a b"},
    {"PlainAttributeCutBehindItsEquals", "<r><a b="},
    {"PlainAttributeCutInItsValue", "<r><a b=\"1"},
    {"PlainAttributeCutBehindItsValue", "<r><a b=\"1\""},
};

INSTANTIATE_TEST_SUITE_P(Reference, ReferenceTable, testing::ValuesIn(kReferenceRows), RowName());

} // namespace
