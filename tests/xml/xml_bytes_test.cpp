// The byte-class table against the sets it replaced (five predicates and two tables of the
// tokenizer, the name kernel and the attribute reader), written out as they stood, for all 256
// byte values: a bit that drifts from its rule fails here before any document shows it.
#include "xml/xml_blocks.h"
#include "xml/xml_bytes.h"
#include "xml/xml_tokenizer.h"

#include <gtest/gtest.h>

namespace {

using namespace varnotte;

bool WasSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool WasNameStart(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool WasTagNameEnd(int c) { return c == 0 || WasSpace(c) || c == '/' || c == '>'; }
bool WasMayEndName(int c) { return c <= 0x20 || c >= 0x80 || c == '/' || c == '>'; }
bool WasNameDelimiter(int c) {
    for (int d : {'\0', ' ', '\t', '\n', '\r', '<', '>', '=', '\\', '/', '?', '!'}) {
        if (c == d) {
            return true;
        }
    }
    return false;
}
bool WasMatchedPrefixEnd(int c) { return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']'; }
bool WasRunEnd(int c, bool valueExpected) {
    return c == 0 || WasSpace(c) || c == '>' ||
           (!valueExpected && (c == '=' || c == '/' || c == '?'));
}

TEST(ByteClasses, EveryBitIsTheRuleItReplacedForAll256Bytes) {
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_EQ(IsByteOf(b, kSpace), WasSpace(c)) << c;
        EXPECT_EQ(IsByteOf(b, kNameStart), WasNameStart(c)) << c;
        EXPECT_EQ(IsByteOf(b, kTagNameEnd), WasTagNameEnd(c)) << c;
        EXPECT_EQ(IsByteOf(b, kMayEndTagName), WasMayEndName(c)) << c;
        EXPECT_EQ(IsByteOf(b, kScannedNameEnd), WasNameDelimiter(c)) << c;
        EXPECT_EQ(IsByteOf(b, kPrefixEnd), WasMatchedPrefixEnd(c)) << c;
        EXPECT_EQ(IsByteOf(b, kValueRunEnd), WasRunEnd(c, true)) << c;
        EXPECT_EQ(IsByteOf(b, kNameRunEnd), WasRunEnd(c, false)) << c;
    }
}

// The name kernel stops at every byte that may end a tag name, so that the pass never reads past
// a name's end.
TEST(ByteClasses, EveryTagNameEndIsAStopOfTheNameKernel) {
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        if (IsByteOf(b, kTagNameEnd)) {
            EXPECT_TRUE(IsByteOf(b, kMayEndTagName)) << c;
        }
    }
}

// A byte the pass takes into a plain attribute name is ordinary to the tokenizer anywhere in a
// start tag: no white space, "=", quote, "<", ">", "/", the text's end or double-byte lead.
TEST(ByteClasses, PlainAttributeNameBytesAreOrdinaryInAStartTag) {
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        const bool special = WasTagNameEnd(c) || c == '=' || c == '"' || c == '\'' || c == '<' ||
                             c == '?' || c == '!' || IsGbkLeadByte(b) || c < 0x20 || c >= 0x80;
        if (IsByteOf(b, kPlainAttributeName)) {
            EXPECT_FALSE(special) << c;
        }
    }
    EXPECT_TRUE(IsByteOf('c', kPlainAttributeName) && IsByteOf('-', kPlainAttributeName));
}

} // namespace
