// The XML tokenizer: cuts a zero-terminated 8-bit text (GBK) into nodes, and the small scans
// (white space, names, name comparison) that the element index and the value readers share.
// It never stops at a fault: a faulty node carries its message and the next scan starts behind
// it. Double-byte characters are stepped over whole, so a trail byte is never a delimiter.
#ifndef VARNOTTE_XML_XML_TOKENIZER_H
#define VARNOTTE_XML_XML_TOKENIZER_H

#include "text/gbk.h"

#include <string>

// For the few hot paths where the compiler's inlining choice is measurably wrong.
#if defined(__GNUC__)
#define VARNOTTE_ALWAYS_INLINE __attribute__((always_inline))
#define VARNOTTE_NOINLINE __attribute__((noinline))
#else
#define VARNOTTE_ALWAYS_INLINE
#define VARNOTTE_NOINLINE
#endif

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

inline bool IsXmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that may start an element's name after "<", and those that end a tag's name (the
// text's terminating zero with them); a table each, as the index asks for every tag.
struct TagNameBytes {
    bool starts[256];
    bool ends[256];
    constexpr TagNameBytes() : starts(), ends() {
        for (int c = 0; c < 256; ++c) {
            starts[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
                        c >= 0x80;
            ends[c] =
                c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>';
        }
    }
};
inline constexpr TagNameBytes kTagNameBytes;
inline bool IsNameStartByte(unsigned char c) { return kTagNameBytes.starts[c]; }
inline bool EndsTagName(unsigned char c) { return kTagNameBytes.ends[c]; }

// Length of the character at text[i] of a zero-terminated text: a GBK lead byte takes the next
// byte with it unless the text ends there.
inline int CharLength(const char* text, int i) {
    return (IsGbkLeadByte(static_cast<unsigned char>(text[i])) && text[i + 1] != 0) ? 2 : 1;
}

// Scans one node from scanner.next into node, moves scanner.next behind it and returns its kind.
// An end tag leaves the range of its name in scanner.start and scanner.end.
int ScanNode(TagScanner& scanner, ScannedNode& node);

// Moves offset over space, tab, LF and CR; tells whether a non-zero byte follows.
bool SkipSpace(const char* text, int& offset);

// Skips white space and scans one name from scanner.next into the scanner's range; false (and an
// empty range) at the end of the text.
bool ScanName(TagScanner& scanner);

// The scanner's range as a string; "" when the range is empty.
std::string ScannedText(const TagScanner& scanner);

// Whether the scanner's range is the given name, or its start followed by one of " =/[]".
bool NameMatches(const TagScanner& scanner, const char* name);
// The same for a name of nameLength bytes that need not be zero-terminated.
inline bool NameMatches(const TagScanner& scanner, const char* name, int nameLength) {
    if (name == nullptr) {
        return false;
    }
    const char* range = scanner.text + scanner.start;
    const int length = scanner.end < scanner.start ? 0 : scanner.end - scanner.start + 1;
    if (nameLength < length) {
        return false;
    }
    // Equal bytes step alike as characters: the usual end tag of the innermost element.
    if (nameLength == length) {
        int k = 0;
        while (k < length && name[k] == range[k]) {
            ++k;
        }
        return k == length;
    }
    int k = 0;
    while (k < length) {
        const int nameChar =
            (IsGbkLeadByte(static_cast<unsigned char>(name[k])) && k + 1 < nameLength) ? 2 : 1;
        const int rangeChar =
            (IsGbkLeadByte(static_cast<unsigned char>(range[k])) && k + 1 < length) ? 2 : 1;
        if (nameChar != rangeChar || name[k] != range[k] ||
            (nameChar == 2 && name[k + 1] != range[k + 1])) {
            return false;
        }
        k += nameChar;
    }
    if (length == nameLength) {
        return true;
    }
    const char after = name[length];
    return after == ' ' || after == '=' || after == '/' || after == '[' || after == ']';
}

} // namespace varnotte

#endif // VARNOTTE_XML_XML_TOKENIZER_H
