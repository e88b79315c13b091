// What a byte is to the XML reading, one table entry of named bits per byte value: every rule of
// the form "which bytes start or end what" is one bit here, so no two of them can drift apart.
//
// Two kinds of element name exist, and both are needed:
// - The tag name is what the tokenizer and the index take from a tag: from the byte after "<"
//   (or "</") up to white space, "/", ">" or the text's end. A start tag's record begins with
//   it, and an end tag closes the element whose tag name it matches.
// - The scanned name is what the finds and the attribute reader take: it also ends
//   at "<", "=", "\", "?" and "!", a delimiter in first place is a name of its own, and a given
//   name matches it when it is the given name or the given name's start up to a character
//   boundary where " ", "=", "/", "[" or "]" follows. This is what lets a find say "input[1]" or
//   a tag say <a=b>, and why a find's name is read again from the text rather than taken from
//   the tag.
// The bytes here are single bytes: a GBK lead byte takes its trail byte with it (text/gbk.h), so
// whoever steps character by character asks the table only at character starts.
#ifndef VARNOTTE_XML_XML_BYTES_H
#define VARNOTTE_XML_XML_BYTES_H

#include "text/gbk.h"

#include <cstdint>

namespace varnotte {

enum ByteClass : std::uint16_t {
    kSpace = 1,           // space, tab, LF, CR: XML white space
    kNameStart = 2,       // starts an element's tag name after "<": A-Z, a-z, "_", ":", 0x80 up
    kTagNameEnd = 4,      // ends a tag name: white space, "/", ">", the text's zero
    kMayEndTagName = 8,   // where the name kernel stops to look: up to 0x20, 0x80 up, "/", ">"
    kScannedNameEnd = 16, // ends a scanned name: white space, "<>=\/?!", the text's zero
    kPrefixEnd = 32,      // after a given name's start, lets it match a scanned name: " =/[]"
    kValueRunEnd = 64,    // ends an unquoted attribute value: white space, ">", the text's zero
    kNameRunEnd = 128,    // ends an unquoted run where no value is expected: those and "=/?"
    kPlainAttributeName = 256, // of an attribute name the index pass reads itself: A-Z, a-z,
                               // 0-9, "_:.-", none of them special anywhere in a start tag
};

struct ByteClassTable {
    std::uint16_t bits[256];
    constexpr ByteClassTable() : bits() {
        for (int c = 0; c < 256; ++c) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            const bool valueRunEnd = c == 0 || space || c == '>';
            unsigned b = 0;
            b |= space ? kSpace : 0;
            b |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
                         c >= 0x80
                     ? kNameStart
                     : 0;
            b |= valueRunEnd || c == '/' ? kTagNameEnd : 0;
            b |= c <= 0x20 || c >= 0x80 || c == '/' || c == '>' ? kMayEndTagName : 0;
            b |=
                valueRunEnd || c == '<' || c == '=' || c == '\\' || c == '/' || c == '?' || c == '!'
                    ? kScannedNameEnd
                    : 0;
            b |= c == ' ' || c == '=' || c == '/' || c == '[' || c == ']' ? kPrefixEnd : 0;
            b |= valueRunEnd ? kValueRunEnd : 0;
            b |= valueRunEnd || c == '=' || c == '/' || c == '?' ? kNameRunEnd : 0;
            b |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == ':' || c == '.' || c == '-'
                     ? kPlainAttributeName
                     : 0;
            bits[c] = static_cast<std::uint16_t>(b);
        }
    }
};
inline constexpr ByteClassTable kByteClasses;

// Whether byte c is of any of the classes given.
constexpr bool IsByteOf(unsigned char c, unsigned classes) {
    return (kByteClasses.bits[c] & classes) != 0;
}
constexpr bool IsByteOf(char c, unsigned classes) {
    return IsByteOf(static_cast<unsigned char>(c), classes);
}

// Length of the character at text[i] of a zero-terminated text: a GBK lead byte takes the next
// byte with it unless the text ends there.
inline int CharLength(const char* text, int i) {
    return (IsGbkLeadByte(static_cast<unsigned char>(text[i])) && text[i + 1] != 0) ? 2 : 1;
}
// The same within the first length bytes of a text that need not be zero-terminated.
inline int CharLengthWithin(const char* text, int length, int i) {
    return (IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length) ? 2 : 1;
}

} // namespace varnotte

#endif // VARNOTTE_XML_XML_BYTES_H
