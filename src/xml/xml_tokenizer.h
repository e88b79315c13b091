// The XML tokenizer: cuts a zero-terminated 8-bit text (GBK) into nodes, and the small scans
// (white space, names, name comparison) that the element index and the value readers share.
// It never stops at a fault: a faulty node carries its message and the next scan starts behind
// it. Double-byte characters are stepped over whole, so a trail byte is never a delimiter.
#ifndef VARNOTTE_XML_XML_TOKENIZER_H
#define VARNOTTE_XML_XML_TOKENIZER_H

#include "text/gbk.h"
#include "xml/xml_blocks.h"

#include <cstdint>
#include <string>

namespace varnotte {

// Node kinds; kind & 1 is set for element start tags and faulty tags.
enum NodeKind : int {
    NodeEndTag = 0,
    NodeElement = 1,
    NodeText = 2,
    NodeWhiteSpace = 4,
    NodeCData = 8,
    NodeProcessingInstruction = 16,
    NodeComment = 32,
    NodeDoctype = 64,
    NodeFault = -1,
    NodeEndOfText = -2,
};

// Cursor over a document text. The text must stay alive and zero-terminated (text[size] == 0)
// while the scanner is used; all offsets are byte offsets into it.
struct TagScanner {
    const char* text = "";
    int size = 0;
    int next = 0;  // where the next scan starts
    int start = 0; // last scanned name or value, end inclusive; empty when end < start
    int end = -1;
    bool quoted = false; // the last scanned token was quoted
    int matchStart = -1; // start of the attribute name that matched, -1 when none

    TagScanner() = default;
    TagScanner(const char* documentText, int documentSize)
        : text(documentText), size(documentSize) {}
};

struct ScannedNode {
    int kind = NodeEndOfText;
    int start = 0;
    int length = 0;
    bool isEmpty = false; // an empty-element tag such as <a/>
    std::string text;     // element name, processing-instruction target or fault message
};

// Scans one node from scanner.next into node, moves scanner.next behind it and returns its kind.
// An end tag leaves the range of its name in scanner.start and scanner.end.
//
// Where the rules leave room, these readings hold:
// - The character that makes a tag faulty is read again by the rules for the rest of the tag:
//   "<<a/>" is a faulty "<" that ends before the second "<", then the element a.
// - In a start tag, an "=" that follows another "=" does not make a value expected, and white
//   space does not end the expecting: in "x= ='v'" the second "=" is the unquoted value, and
//   the quote after it is an ordinary character; in "x==='>'" the third "=" expects nothing, so
//   the quote is ordinary and the ">" ends the tag.
// - A "<" ends a faulty tag even inside a quote (a quote protects only a ">"): "<1 x='<a/>'>"
//   is a faulty "<1 x='", then the element a.
// - A DOCTYPE whose body holds a faulty nested tag is a faulty tag with that tag's message,
//   however the DOCTYPE ends.
int ScanNode(TagScanner& scanner, ScannedNode& node);

// Moves offset over space, tab, LF and CR; tells whether a non-zero byte follows.
bool SkipSpace(const char* text, int& offset);

// Whether the scanner's range is the given name, or its start followed by one of " =/[]".
bool NameMatches(const TagScanner& scanner, const char* name);

// Whether offset is where a character of the given name begins, stepping from its start.
inline bool IsCharBoundary(const char* name, int nameLength, int offset) {
    int k = 0;
    while (k < offset) {
        k += CharLengthWithin(name, nameLength, k);
    }
    return k == offset;
}

// The name comparison, for every search by name: a scanned name of length bytes at range
// matches a given name of nameLength bytes when it is the whole given name, or the given name's
// start up to a character boundary where one of " =/[]" follows. readable is the number of bytes
// readable from both range and name: with 16, names of up to 16 bytes compare in one step.
inline bool NameMatches(const char* range, int length, const char* name, int nameLength,
                        int readable) {
    if (length > nameLength ||
        !SameBytes(reinterpret_cast<const unsigned char*>(range),
                   reinterpret_cast<const unsigned char*>(name), length, readable)) {
        return false;
    }
    if (length == nameLength) {
        return true;
    }
    const char after = name[length];
    return IsByteOf(after, kPrefixEnd) && IsCharBoundary(name, nameLength, length);
}

// The same for the scanner's range and a name of nameLength bytes that need not be
// zero-terminated.
inline bool NameMatches(const TagScanner& scanner, const char* name, int nameLength) {
    if (name == nullptr) {
        return false;
    }
    const int length = scanner.end < scanner.start ? 0 : scanner.end - scanner.start + 1;
    return NameMatches(scanner.text + scanner.start, length, name, nameLength, 0);
}

} // namespace varnotte

#endif // VARNOTTE_XML_XML_TOKENIZER_H
