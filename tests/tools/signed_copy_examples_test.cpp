// The signed-copy writer on the example invoices, read by the real handlers.
#include "invoice/invoice_inspect.h"
#include "signed_copy.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace varnotte {
namespace {

// Binary mode keeps line ends as they are in the file, which the byte comparisons below need. A
// file that cannot be opened gives an empty string, and the callers have to notice that.
std::string ReadExample(const std::string& type) {
    std::ifstream in(std::string(VARNOTTE_SOURCE_DIR) + "/examples/invoice-" + type + ".xml",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// An array, not a pointer, so that sizeof gives its length plus one for the terminator.
const char kSig[] = "MEUCIQDk1/8Ax+3zLYM5Y4fYyD0w1U5AqkIh2Y1ixVWDhsIhAPo=";

class SignedCopyOfExample : public ::testing::TestWithParam<const char*> {};

// Inspects the example, signs it, inspects the copy and then undoes the edit on the text, which
// must give back the original byte for byte.
TEST_P(SignedCopyOfExample, HandlerReadsTheSignatureAndTheSameSignText) {
    const std::string original = ReadExample(GetParam());
    ASSERT_FALSE(original.empty());
    InvoiceFacts before = InspectInvoice(original.c_str());
    ASSERT_EQ(before.result, 0);
    // The example has to start unsigned; otherwise finding a signature afterwards would prove
    // less.
    ASSERT_TRUE(before.signature.empty());

    SignedCopy copy = WriteSignedCopy(original, kSig, InspectInvoice);
    ASSERT_TRUE(copy.isWritten) << copy.problem;
    InvoiceFacts after = InspectInvoice(copy.xml.c_str());
    EXPECT_EQ(after.signature, kSig);
    EXPECT_EQ(after.signText, before.signText);

    // The copy is the original with the signature in its element: nothing else changed.
    std::string filled = "<qmz>" + std::string(kSig) + "</qmz>";
    std::size_t at = copy.xml.find(filled);
    ASSERT_NE(at, std::string::npos);
    std::string back = copy.xml;
    if (copy.isInserted) {
        // An inserted element stands on a line of its own, so undoing it means erasing from the
        // line break before it to the end of the element.
        std::size_t lineStart = back.rfind('\n', at);
        back.erase(lineStart, at + filled.size() - lineStart);
    } else {
        // Undoing a filled element restores the start and end tag pair, so the example must hold
        // its empty qmz in that form and not as a self-closing tag.
        back.replace(at, filled.size(), "<qmz></qmz>");
    }
    EXPECT_EQ(back, original);
    EXPECT_EQ(copy.isInserted, std::string(GetParam()) == "025"); // the one without qmz

    // Signing again replaces the signature in place.
    SignedCopy again = WriteSignedCopy(copy.xml, "QUJD", InspectInvoice);
    ASSERT_TRUE(again.isWritten) << again.problem;
    EXPECT_FALSE(again.isInserted);
    EXPECT_EQ(InspectInvoice(again.xml.c_str()).signature, "QUJD");
    // The size changes only by the signatures: 52 characters go and 4 come, so the second copy is
    // 48 bytes shorter.
    EXPECT_EQ(again.xml.size(), copy.xml.size() - (sizeof kSig - 1) + 4);
}

INSTANTIATE_TEST_SUITE_P(Types, SignedCopyOfExample,
                         ::testing::Values("004", "005", "006", "007", "009", "025", "026", "027"),
                         [](const auto& row) { return std::string("Type") + row.param; });

// Removes the empty element first, so that the writer has to find the place itself. The new one
// must come after qmcs and before ykfsje. The example must contain the exact tag pair, since erase
// throws when find returns npos.
TEST(SignedCopyOfExample, TrailerSignatureOfType027StaysBeforeTheFieldAfterIt) {
    std::string xml = ReadExample("027");
    std::string qmz = "<qmz></qmz>";
    xml.erase(xml.find(qmz), qmz.size());
    SignedCopy copy = WriteSignedCopy(xml, kSig, InspectInvoice);
    ASSERT_TRUE(copy.isWritten) << copy.problem;
    EXPECT_TRUE(copy.isInserted);
    std::size_t signature = copy.xml.find(kSig);
    EXPECT_LT(copy.xml.find("<qmcs>"), signature);
    EXPECT_GT(copy.xml.find("<ykfsje>"), signature);
}

// The document is well formed and has an input element; only its type code, 008, keeps it from
// being signed.
TEST(SignedCopyOfExample, UnhandledTypeGivesNoCopy) {
    SignedCopy copy =
        WriteSignedCopy("<business><body><input><fplxdm>008</fplxdm></input></body></business>",
                        kSig, InspectInvoice);
    EXPECT_FALSE(copy.isWritten);
}

} // namespace
} // namespace varnotte
