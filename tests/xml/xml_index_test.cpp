#include "row_name.h"
#include "xml/xml_doc.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace varnotte;

// "start length startTag/endTag flags(hex) parent firstChild next previous"
std::string Describe(const ElementRecord& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%u %u %d/%d %x %d %d %d %d", r.start, r.length,
                  r.StartTagLength(), r.EndTagLength(), r.flags, r.parent, r.firstChild,
                  r.nextSibling, r.prevSibling);
    return buffer;
}

std::vector<std::string> Records(const CXmlDoc& doc) {
    std::vector<std::string> records;
    for (int i = 0; i < doc.RecordsInUse(); ++i) {
        records.push_back(Describe(doc.GetRecord(i)));
    }
    return records;
}

struct IndexRow {
    const char* name;
    std::string text;
    bool wellFormed;
    std::string errorText;
    std::vector<std::string> records; // record 0 first
};

class IndexTable : public testing::TestWithParam<IndexRow> {};

TEST_P(IndexTable, BuildsRecordsAndErrorText) {
    const IndexRow& row = GetParam();
    CXmlDoc doc;
    EXPECT_EQ(doc.SetText(row.text.c_str()), row.wellFormed);
    EXPECT_EQ(doc.CheckDocument(), row.wellFormed);
    EXPECT_EQ(doc.GetErrorText(), row.errorText);
    EXPECT_EQ(Records(doc), row.records);
}

const IndexRow kIndexRows[] = {
    {"Empty", "", false, "Empty document", {"0 0 0/0 0 0 0 0 0"}},
    {"EmptyElement", "<a/>", true, "", {"0 4 0/0 0 0 1 0 0", "0 4 4/0 80000 0 0 0 1"}},
    {"Nested",
     "<a><b/><c>t</c></a>",
     true,
     "",
     {"0 19 0/0 0 0 1 0 0", "0 19 3/4 80000 0 2 0 1", "3 4 4/0 80001 1 0 3 3",
      "7 8 3/4 1 1 0 0 2"}},
    // "." and "?" end no name, also where a name's end is looked for 16 bytes at a time.
    {"DotAndQuestionMarkInNames",
     "<a.b><c?/><d.>t</d.></a.b>",
     true,
     "",
     {"0 26 0/0 0 0 1 0 0", "0 26 5/6 80000 0 2 0 1", "5 5 5/0 80001 1 0 3 3",
      "10 10 4/5 1 1 0 0 2"}},
    {"TextOutsideRootIsSkipped",
     "junk<a>t</a>junk",
     true,
     "",
     {"0 16 0/0 0 0 1 0 0", "4 8 3/4 80000 0 0 0 1"}},
    {"PrologAndCommentsAreSkipped",
     "<?xml version='1.0'?><!DOCTYPE a><!--c--><a/><!--d-->",
     true,
     "",
     {"0 53 0/0 0 0 1 0 0", "41 4 4/0 80000 0 0 0 1"}},
    {"NoEmptyElementAfterUnquotedValue",
     "<a x=1/>",
     false,
     "Element 'a' at offset 0 not ended",
     {"0 8 0/0 800000 0 1 0 0", "0 8 8/0 180000 0 0 0 1"}},
    {"InnerNotEnded",
     "<a><b></a>",
     false,
     "End tag 'a' at offset 7 does not match start tag 'b' at offset 3",
     {"0 10 0/0 800000 0 1 0 0", "0 10 3/4 80000 0 2 0 1", "3 3 3/0 180001 1 0 0 2"}},
    {"ChildrenOfNotEndedMoveUp",
     "<a><b><c/><d/></a>",
     false,
     "End tag 'a' at offset 15 does not match start tag 'b' at offset 3",
     {"0 18 0/0 800000 0 1 0 0", "0 18 3/4 80000 0 2 0 1", "3 3 3/0 180001 1 0 3 2",
      "6 4 4/0 80002 1 0 4 2", "10 4 4/0 2 1 0 0 3"}},
    {"EndTagClosesNearestOfItsName",
     "<a><b><c></b></a>",
     false,
     "End tag 'b' at offset 10 does not match start tag 'c' at offset 6",
     {"0 17 0/0 800000 0 1 0 0", "0 17 3/4 80000 0 2 0 1", "3 10 3/4 80001 1 3 0 2",
      "6 3 3/0 180002 2 0 0 3"}},
    {"UnterminatedEndTagThenNotEnded",
     "<a><b><e/></b",
     false,
     "Root element has sibling",
     {"0 13 0/0 a00000 0 1 0 0", "0 3 3/0 180000 0 0 2 1", "3 3 3/0 180001 0 0 3 1",
      "6 4 4/0 80002 0 0 0 2"}},
    {"UnmatchedEndTagIsIgnored",
     "<a></b></a>",
     false,
     "No start tag for end tag 'b' at offset 3",
     {"0 11 0/0 800000 0 1 0 0", "0 11 3/4 280000 0 0 0 1"}},
    {"FaultyTagCreatesNoElement", "<1a/>", false, "No root element", {"0 5 0/0 a00000 0 0 0 0"}},
    {"FaultMarkerStaysOnInnermostOpen",
     "<a><b><!x></b></a>",
     false,
     "Incorrect ! tag at offset 6",
     {"0 18 0/0 800000 0 1 0 0", "0 18 3/4 80000 0 2 0 1", "3 11 3/4 280001 1 0 0 2"}},
    {"FaultMarkerMovesUpFromNotEnded",
     "<a><b><!x></a>",
     false,
     "Incorrect ! tag at offset 6",
     {"0 14 0/0 800000 0 1 0 0", "0 14 3/4 280000 0 2 0 1", "3 3 3/0 180001 1 0 0 2"}},
    {"RootSibling",
     "<a/><b/>",
     false,
     "Root element has sibling",
     {"0 8 0/0 0 0 1 0 0", "0 4 4/0 80000 0 0 2 2", "4 4 4/0 0 0 0 0 1"}},
    {"NoRoot", "text only", false, "No root element", {"0 9 0/0 0 0 0 0 0"}},
    // Only appends set the first child's link to the last child: closing b as not ended moves
    // c up behind b, and a still names b.
    {"NotEndedKeepsTheLastAppendedChild",
     "<a/><b><c/>",
     false,
     "Root element has sibling",
     {"0 11 0/0 800000 0 1 0 0", "0 4 4/0 80000 0 0 2 2", "4 3 3/0 100000 0 0 3 1",
      "7 4 4/0 80001 0 0 0 2"}},
    {"NotEndedAtEndOfText",
     "<a><b>",
     false,
     "Root element has sibling",
     {"0 6 0/0 800000 0 1 0 0", "0 3 3/0 180000 0 0 2 1", "3 3 3/0 180001 0 0 0 1"}},
    // The first end tag that closes nothing starts the count of open names; the next one still
    // closes the element whose name it begins.
    {"EndTagClosesByNamePrefixAfterOneThatClosesNothing",
     "<r><a[1]><b></x></a></r>",
     false,
     "No start tag for end tag 'x' at offset 12",
     {"0 24 0/0 800000 0 1 0 0", "0 24 3/4 80000 0 2 0 1", "3 17 6/4 280001 1 3 0 2",
      "9 3 3/0 180002 2 0 0 3"}},
    {"EndTagNameWithGbkTrailBracket",
     "<a\x81[>t</a\x81[>",
     true,
     "",
     {"0 12 0/0 0 0 1 0 0", "0 12 5/6 80000 0 0 0 1"}},
    // Fuzz finding: an attribute name running into the end of the text.
    {"AttributeNameAtEndOfText",
     "<a><b c",
     false,
     "Element tag at offset 3 unterminated",
     {"0 7 0/0 a00000 0 1 0 0", "0 3 3/0 180000 0 0 0 1"}},
    // A processing instruction ends at the first "?>" whose ">" starts a character.
    {"ProcessingInstructionGreaterAsGbkTrail",
     "<?p \x81>?><a/>",
     true,
     "",
     {"0 12 0/0 0 0 1 0 0", "8 4 4/0 80000 0 0 0 1"}},
    {"ProcessingInstructionUnterminated",
     "<a/><?p",
     false,
     "Processing instruction at offset 4 unterminated",
     {"0 7 0/0 a00000 0 1 0 0", "0 4 4/0 80000 0 0 0 1"}},
    // The blocks of the tag search (64 bytes, 32 on a 32-bit build): a name that runs across
    // one's end.
    {"NameAcrossBlockEnd",
     std::string(60, ' ') + "<abcdefgh>t</abcdefgh>",
     true,
     "",
     {"0 82 0/0 0 0 1 0 0", "60 22 10/11 80000 0 0 0 1"}},
    // Text-only siblings, and each kind of tag that can follow them.
    {"LeafRun",
     "<r><a>1</a><b>2</b><c>3</c></r>",
     true,
     "",
     {"0 31 0/0 0 0 1 0 0", "0 31 3/4 80000 0 2 0 1", "3 8 3/4 80001 1 0 3 4", "11 8 3/4 1 1 0 4 2",
      "19 8 3/4 1 1 0 0 3"}},
    {"LeafRunEndsAtElementWithChildren",
     "<r><a>1</a><b><c>2</c></b><d>3</d></r>",
     true,
     "",
     {"0 38 0/0 0 0 1 0 0", "0 38 3/4 80000 0 2 0 1", "3 8 3/4 80001 1 0 3 5",
      "11 15 3/4 1 1 4 5 2", "14 8 3/4 80002 3 0 0 4", "26 8 3/4 1 1 0 0 3"}},
    {"LeafRunEndsAtOtherEndTag",
     "<r><a>1</a><b>2</c><d>3</d></r>",
     false,
     "No start tag for end tag 'c' at offset 15",
     {"0 31 0/0 800000 0 1 0 0", "0 31 3/4 280000 0 2 0 1", "3 8 3/4 80001 1 0 3 3",
      "11 3 3/0 100001 1 0 4 2", "19 8 3/4 80002 1 0 0 3"}},
    {"LeafRunEndsAtAttributeAndEmptyElement",
     "<r><a>1</a><b x='1'>2</b><c/><d>3</d></r>",
     true,
     "",
     {"0 41 0/0 0 0 1 0 0", "0 41 3/4 80000 0 2 0 1", "3 8 3/4 80001 1 0 3 5",
      "11 14 9/4 1 1 0 4 2", "25 4 4/0 1 1 0 5 3", "29 8 3/4 1 1 0 0 4"}},
    // c's end tag begins a block of either width.
    {"LeafRunAcrossBlockEnd",
     "<r><a>1</a><b>2</b>" + std::string(41, ' ') + "<c>3</c><d>4</d></r>",
     true,
     "",
     {"0 80 0/0 0 0 1 0 0", "0 80 3/4 80000 0 2 0 1", "3 8 3/4 80001 1 0 3 5", "11 8 3/4 1 1 0 4 2",
      "60 8 3/4 1 1 0 5 3", "68 8 3/4 1 1 0 0 4"}},
    {"LeafRunEndsAtEndTagBlocksAway",
     "<r><a>1</a><b>" + std::string(150, 'x') + "</b><c>2</c></r>",
     true,
     "",
     {"0 180 0/0 0 0 1 0 0", "0 180 3/4 80000 0 2 0 1", "3 8 3/4 80001 1 0 3 4",
      "11 157 3/4 1 1 0 4 2", "168 8 3/4 1 1 0 0 3"}},
    // A quote protects no "<" in a faulty tag.
    {"LessThanInQuoteEndsFaultyTag",
     "<1 x='<a/>'><b/>",
     false,
     "Root element has sibling",
     {"0 16 0/0 a00000 0 1 0 0", "6 4 4/0 80000 0 0 2 2", "12 4 4/0 0 0 0 0 1"}},
    {"GbkTrailLessThanIsNoTag",
     "<a>\x81<b</a>",
     true,
     "",
     {"0 10 0/0 0 0 1 0 0", "0 10 3/4 80000 0 0 0 1"}},
};

INSTANTIATE_TEST_SUITE_P(Index, IndexTable, testing::ValuesIn(kIndexRows), RowName());

TEST(Index, ConstructedDocumentIsEmptyWithRoomForEight) {
    CXmlDoc doc;
    EXPECT_EQ(doc.GetErrorText(), "Empty document");
    EXPECT_EQ(doc.RecordCapacity(), 8);
    EXPECT_EQ(doc.RecordsInUse(), 1);
    EXPECT_FALSE(doc.CheckDocument());
}

TEST(Index, LoadTextKeepsTheEarlierErrorInFront) {
    CXmlDoc doc;
    EXPECT_FALSE(doc.LoadText("<a>"));
    EXPECT_EQ(doc.GetErrorText(), "Empty document, Element 'a' at offset 0 not ended");
    EXPECT_TRUE(doc.LoadText("<a/>")); // well formed; the text of the earlier fault stays
    EXPECT_EQ(doc.GetErrorText(), "Empty document, Element 'a' at offset 0 not ended");
    EXPECT_TRUE(doc.SetText("<a/>"));
    EXPECT_EQ(doc.GetErrorText(), "");
    EXPECT_FALSE(doc.LoadText(nullptr));
    EXPECT_EQ(doc.GetErrorText(), "Empty document");
}

// Texts are copied piece by piece up to a size and in one copy above it; either way a text that
// is the document's own, or a part of it, is read before it is overwritten.
TEST(Index, SetTextCopiesTextsOfEverySizeAndItsOwn) {
    for (const int items : {1, 400, 30000, 40000}) {
        SCOPED_TRACE(items);
        std::string text = "<r>";
        for (int i = 0; i < items; ++i) {
            text += "<e>" + std::to_string(i % 10) + "</e>";
        }
        text += "</r>";
        CXmlDoc doc;
        ASSERT_TRUE(doc.SetText(text.c_str()));
        EXPECT_EQ(doc.GetText(), text);
        ASSERT_TRUE(doc.SetText(doc.GetText().c_str()));
        EXPECT_EQ(doc.GetText(), text);
        EXPECT_EQ(doc.RecordsInUse(), items + 2);
        // From the first item on: the items and an end tag that closes nothing.
        EXPECT_FALSE(doc.SetText(doc.GetText().c_str() + 3));
        EXPECT_EQ(doc.GetText(), text.substr(3));
        EXPECT_EQ(doc.RecordsInUse(), items + 1);
    }
}

// Tag starts are found a block at a time; a "<" that is the trail byte of a double-byte
// character must stay text wherever the blocks begin and end.
TEST(Index, TrailByteLessThanAtEveryBlockPosition) {
    for (int shift = 0; shift < 140; ++shift) {
        SCOPED_TRACE(shift);
        const std::string pad(static_cast<std::size_t>(shift), 'a');
        // "\x81<" and "\x81\x81" are characters; the third "<" starts a tag.
        const std::string text = "<r>" + pad + "\x81<\x81\x81<b/>\x81\x81\x81<c/></r>";
        CXmlDoc doc;
        ASSERT_TRUE(doc.SetText(text.c_str()));
        ASSERT_EQ(doc.RecordsInUse(), 3);
        EXPECT_EQ(doc.GetRecord(2).start, static_cast<std::uint32_t>(3 + shift + 4));
        doc.FindElement("r");
        EXPECT_EQ(doc.GetElementText(), "");
        doc.EnterElement();
        doc.FindElement("b");
        EXPECT_EQ(doc.GetElementText(), "");

        // The same where the blocks after the lead byte hold no byte from 0x80.
        const std::string ascii = "<r>" + pad + "\x81<b/>" + std::string(130, 'a') + "<c/></r>";
        ASSERT_TRUE(doc.SetText(ascii.c_str()));
        ASSERT_EQ(doc.RecordsInUse(), 3);
        EXPECT_EQ(doc.GetRecord(2).start, static_cast<std::uint32_t>(ascii.size() - 8));
    }
}

// The records of a document beyond one segment: record n lives at segment n >> 16.
TEST(Index, SecondSegmentHoldsRecordsFrom65536) {
    const int count = 70000;
    std::string text = "<r>";
    for (int i = 1; i <= count; ++i) {
        text += "<e n='" + std::to_string(i) + "'/>";
    }
    text += "</r>";
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetText(text.c_str()));
    EXPECT_EQ(doc.RecordsInUse(), count + 2);
    EXPECT_EQ(doc.SegmentCapacity(0), CXmlDoc::kSegmentRecords);
    EXPECT_EQ(doc.SegmentCapacity(1), doc.RecordCapacity() - CXmlDoc::kSegmentRecords);
    EXPECT_GE(doc.RecordCapacity(), count + 2);
    EXPECT_EQ(doc.SegmentCapacity(2), 0);
    EXPECT_EQ(doc.GetRecord(65536).prevSibling, 65535);
    EXPECT_EQ(doc.GetRecord(65535).nextSibling, 65536);

    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    int seen = 0;
    while (doc.FindElement("e")) {
        ++seen;
        ASSERT_EQ(doc.GetAttribute("n"), std::to_string(seen));
        ASSERT_EQ(doc.CurrentPosition(), seen + 1);
    }
    EXPECT_EQ(seen, count);
    EXPECT_EQ(doc.GetRecord(2).prevSibling, count + 1); // the last child of r

    // The index never shrinks.
    const int capacity = doc.RecordCapacity();
    ASSERT_TRUE(doc.SetText("<a/>"));
    EXPECT_EQ(doc.RecordCapacity(), capacity);
    EXPECT_EQ(doc.RecordsInUse(), 2);
}

} // namespace
