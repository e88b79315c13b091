// Taking a text: its length is found wherever it starts and ends within the 16-byte blocks that
// the length search reads.
#include "xml/xml_doc.h"

#include <gtest/gtest.h>
#include <string>

namespace varnotte {
namespace {

TEST(XmlTextTest, EveryStartAndLengthAroundTheBlocksIsTakenWhole) {
    alignas(16) char buffer[96];
    for (int start = 0; start < 16; ++start) {
        for (int length = 0; length <= 48; ++length) {
            std::string text = "<a>" + std::string(static_cast<std::size_t>(length), 'x');
            text.resize(static_cast<std::size_t>(length)); // lengths below 3 cut the tag too
            // Zeros before the text (where another string ends), none after its own.
            for (int k = 0; k < static_cast<int>(sizeof buffer); ++k) {
                buffer[k] = k < start ? '\0' : 'y';
            }
            text.copy(buffer + start, text.size());
            buffer[start + length] = '\0';
            CXmlDoc doc;
            doc.SetText(buffer + start);
            ASSERT_EQ(doc.GetText(), text) << "start " << start << ", length " << length;
        }
    }
}

TEST(XmlTextTest, ATextOfManyBlocksKeepsItsBytesAndIndex) {
    std::string text = "<r>";
    for (int i = 0; i < 300; ++i) {
        text += "<v>\xB1\xB1" + std::to_string(i) + "</v>";
    }
    text += "</r>";
    CXmlDoc doc;
    EXPECT_TRUE(doc.SetText(text.c_str()));
    EXPECT_EQ(doc.GetText(), text);
    EXPECT_EQ(doc.RecordsInUse(), 302);
}

} // namespace
} // namespace varnotte
