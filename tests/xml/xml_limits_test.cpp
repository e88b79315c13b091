// Documents beyond what an index record holds: a start tag of 4 MiB or more, an end tag over
// 511 bytes, nesting of 65536 levels or more. Each such tag is taken as a faulty tag: it makes
// no record and is reported, and the rest of the document is indexed as usual.
#include "long_documents.h"
#include "xml/xml_doc.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace varnotte;

TEST(Limits, StartTagJustBelow4MiBIsIndexed) {
    const int length = ElementRecord::kMaxStartTagLength;
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetText(WithStartTag(length).c_str()));
    EXPECT_EQ(doc.GetRecord(2).StartTagLength(), length);
    EXPECT_EQ(doc.GetRecord(2).EndTagLength(), 4);
    doc.FindElement("r");
    doc.EnterElement();
    ASSERT_TRUE(doc.FindElement("a"));
    EXPECT_EQ(doc.GetElementText(), "t");
    EXPECT_EQ(doc.GetAttribute("x").size(), static_cast<std::size_t>(length - 8));
}

TEST(Limits, StartTagOf4MiBIsAFaultAndMakesNoRecord) {
    CXmlDoc doc;
    EXPECT_FALSE(doc.SetText(WithStartTag(ElementRecord::kMaxStartTagLength + 1).c_str()));
    EXPECT_EQ(doc.GetErrorText(), "Element tag at offset 3 too long");
    EXPECT_EQ(doc.RecordsInUse(), 2);
    doc.FindElement("r");
    doc.EnterElement();
    EXPECT_FALSE(doc.FindElement("a"));
    EXPECT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetElementText(), "t");
}

TEST(Limits, EndTagOver511BytesIsAFault) {
    CXmlDoc doc;
    const std::string fits = "<r><a>t</a" + std::string(507, ' ') + "></r>";
    ASSERT_TRUE(doc.SetText(fits.c_str()));
    EXPECT_EQ(doc.GetRecord(2).EndTagLength(), 511);
    doc.FindElement("r");
    doc.EnterElement();
    doc.FindElement("a");
    EXPECT_EQ(doc.GetElementText(), "t");

    const std::string tooLong = "<r><a>t</a" + std::string(596, ' ') + "></r>";
    ASSERT_EQ(tooLong.size(), 3u + 3u + 1u + 600u + 4u);
    EXPECT_FALSE(doc.SetText(tooLong.c_str()));
    EXPECT_EQ(doc.GetErrorText(), "Element end tag at offset 7 too long");
    const ElementRecord a = doc.GetRecord(2);
    EXPECT_EQ(a.flags & ElementRecord::kNotEnded, ElementRecord::kNotEnded);
    EXPECT_EQ(a.EndTagLength(), 0);
    EXPECT_EQ(doc.GetRecord(1).EndTagLength(), 4);
}

TEST(Limits, NestingBeyond65535LevelsIsAFault) {
    const int depth = 70000;
    const std::string text = Repeat("<a>", depth) + "x" + Repeat("</a>", depth);
    CXmlDoc doc;
    EXPECT_FALSE(doc.SetText(text.c_str()));
    EXPECT_EQ(doc.GetErrorText(),
              "Element at offset " + std::to_string(3 * 65536) + " nested too deep");
    ASSERT_EQ(doc.RecordsInUse(), 65536 + 1);
    EXPECT_EQ(doc.GetRecord(65536).Level(), ElementRecord::kMaxLevel);
    // The innermost record is reached level by level.
    int levels = 0;
    while (doc.FindElement("a") && doc.EnterElement()) {
        ++levels;
    }
    EXPECT_EQ(levels, 65536);
    EXPECT_EQ(doc.ParentPosition(), 65536);
}

TEST(Limits, DeepDocumentLeftOpenIsClosedInLinearTime) {
    const int depth = 65000;
    const std::string text = Repeat("<a><b/>", depth);
    CXmlDoc doc;
    EXPECT_FALSE(doc.SetText(text.c_str()));
    EXPECT_EQ(doc.GetErrorText(), "Root element has sibling");
    // Every element ends up at the top level, in document order.
    int count = 0;
    while (doc.FindElement(count % 2 == 0 ? "a" : "b")) {
        ++count;
        ASSERT_EQ(doc.ParentPosition(), 0);
        ASSERT_EQ(doc.CurrentPosition(), count);
    }
    EXPECT_EQ(count, 2 * depth);
}

// The densest texts around the size up to which every record is known to lie in the first
// segment: one start tag every three bytes, with or without a tag cut off by the end (which
// takes no record), on either side of that size.
TEST(Limits, DensestTextsAroundTheFirstSegmentsSize) {
    for (const int tags : {65531, 65532, 65533}) {
        for (const bool cutOff : {false, true}) {
            SCOPED_TRACE(std::to_string(tags) + (cutOff ? " and a cut-off tag" : ""));
            const std::string text = Repeat("<a>", tags) + (cutOff ? "<a" : "");
            CXmlDoc doc;
            EXPECT_FALSE(doc.SetText(text.c_str()));
            ASSERT_EQ(doc.RecordsInUse(), tags + 1);
            int misplaced = 0;
            for (int n = 1; n <= tags; ++n) {
                misplaced += doc.GetRecord(n).start != 3u * static_cast<unsigned>(n - 1) ? 1 : 0;
            }
            EXPECT_EQ(misplaced, 0);
        }
    }
}

} // namespace
