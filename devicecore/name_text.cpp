/*
 * Turns X.509 names into text and text back into DER, on two separate paths. Towards text,
 * OpenSSL's entries are grouped into RDNs from the end, each value is decoded to UTF-8 bytes with
 * a mark per byte, and the escaping step reads those marks. Towards DER, a parser walks the text
 * with one cursor and hands over finished RDNs in text order, which the caller joins backwards
 * inside the outer SEQUENCE. Each path has its own type table and the two differ, so a short name
 * accepted on input may be written as a dotted OID.
 */
#include "devicecore/name_text.h"

#include "devicecore/der_writer.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <vector>

namespace varnotte::devicecore {
namespace {

struct CShortName {
    const char* oid;
    const char* name;
};

// A type missing here gets its dotted OID and a hex value, so a new row changes the form of the
// value as well as the label. kTypeNames reads EMAIL, for instance, but the same attribute is
// written as 1.2.840.113549.1.9.1=# and hex.
const CShortName kShortNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.6", "C"},
    {"2.5.4.9", "STREET"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"0.9.2342.19200300.100.1.1", "UID"},
};

// The parameter is unsigned so that both halves index digits within 0..15; a negative char would
// index before the table.
void AppendHexByte(std::string* out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    *out += digits[c >> 4];
    *out += digits[c & 15];
}

// The lead byte tells the length and each following byte carries six bits. U+4E2D takes the
// three-byte branch: 0xE0 | 4, 0x80 | 0x38, 0x80 | 0x2D, that is E4 B8 AD.
void AppendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The value's characters as UTF-8 bytes, each marked when it is one byte of a multi-byte
// character (never escaped) rather than a byte standing alone.
struct CValueBytes {
    std::string bytes;
    // Runs parallel to bytes, one mark per byte. Add is the one place that grows either, which
    // keeps the two the same length; AppendByte indexes both with the same i.
    std::vector<bool> isInCharacter;
    void Add(char c, bool inCharacter) {
        bytes += c;
        isInCharacter.push_back(inCharacter);
    }
    void AddCharacter(uint32_t c) {
        std::string utf8;
        AppendUtf8(&utf8, c);
        for (char b : utf8) {
            // A one-byte result is ASCII and may still need an escape, so it stays unmarked.
            Add(b, utf8.size() > 1);
        }
    }
};

// UTF8String, as it stands: OpenSSL's decoder has refused one that is not valid UTF-8.
CValueBytes FromUtf8(const unsigned char* p, size_t n) {
    CValueBytes v;
    for (size_t i = 0; i < n; ++i) {
        // In valid UTF-8 the bytes of a multi-byte character are all 0x80 or above and ASCII is
        // below, so the byte itself decides the mark.
        v.Add(static_cast<char>(p[i]), p[i] >= 0x80);
    }
    return v;
}

// PrintableString, IA5String, T61String: one byte a character, read as Latin-1.
CValueBytes FromLatin1(const unsigned char* p, size_t n) {
    CValueBytes v;
    for (size_t i = 0; i < n; ++i) {
        // Byte 0xE9 becomes C3 A9, both marked, and so reaches the text as a character and not as
        // \E9.
        v.AddCharacter(p[i]);
    }
    return v;
}

// BMPString (two bytes a character) and UniversalString (four), big-endian.
CValueBytes FromWide(const unsigned char* p, size_t n, size_t width) {
    CValueBytes v;
    // The condition keeps the inner loop inside n: a rest shorter than width is not read. With
    // width 2 the bytes 4E 2D give 0x4E2D.
    for (size_t i = 0; i + width <= n; i += width) {
        uint32_t c = 0;
        for (size_t k = 0; k < width; ++k) {
            c = (c << 8) | p[i + k];
        }
        v.AddCharacter(c);
    }
    return v;
}

void AppendByte(std::string* out, const CValueBytes& v, size_t i) {
    const unsigned char c = static_cast<unsigned char>(v.bytes[i]);
    // The mark must be tested first: bytes of a multi-byte character are 0x80 or above and the
    // next branch would write them as hex.
    if (v.isInCharacter[i]) {
        *out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
        *out += '\\';
        AppendHexByte(out, c);
    } else {
        // A zero byte has already gone to the hex branch; strchr would find it as the terminator
        // of its list.
        if (std::strchr(",+\"\\<>;", c) != nullptr) {
            *out += '\\';
        }
        *out += static_cast<char>(c);
    }
}

// RFC 4514's escapes, placed as the device always placed them: a leading space or '#' escaped
// where it stands, and a trailing space escaped but written before the rest of the value.
void AppendEscaped(std::string* out, const CValueBytes& v) {
    size_t from = 0;
    size_t to = v.bytes.size();
    if (to > 0 && (v.bytes[0] == ' ' || v.bytes[0] == '#')) {
        *out += '\\';
        *out += v.bytes[0];
        // The first byte is written already, so the loop below must start after it.
        from = 1;
    }
    // Comparing with from, not 0, keeps a value of one space from being escaped twice. For "#a "
    // the output is \# first, then an escaped space, then a.
    if (to > from && v.bytes[to - 1] == ' ') {
        *out += "\\ ";
        --to;
    }
    for (size_t i = from; i < to; ++i) {
        AppendByte(out, v, i);
    }
}

void AppendHexValue(std::string* out, const unsigned char* p, size_t n) {
    *out += '#';
    for (size_t i = 0; i < n; ++i) {
        AppendHexByte(out, p[i]);
    }
}

// Writes type=value for one attribute. The only failure comes before the first append, so false
// leaves out unchanged. The ASN.1 type of the value picks the decoder, and types without one fall
// back to hex.
bool AppendEntry(std::string* out, const X509_NAME_ENTRY* entry) {
    const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    char oid[128];
    // The last argument 1 asks for the dotted form even when OpenSSL knows a name. The result is
    // the length the full text needs, so a value of sizeof oid or more means it was cut short.
    const int oidLength = OBJ_obj2txt(oid, sizeof oid, type, 1);
    if (value == nullptr || oidLength <= 0 || oidLength >= static_cast<int>(sizeof oid)) {
        return false;
    }
    const char* shortName = nullptr;
    for (const CShortName& row : kShortNames) {
        if (std::strcmp(row.oid, oid) == 0) {
            shortName = row.name;
        }
    }
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const size_t n = static_cast<size_t>(ASN1_STRING_length(value));
    *out += shortName != nullptr ? shortName : oid;
    *out += '=';
    // The hex covers the content bytes alone, without tag and length: the text AB under an
    // unlisted type comes out as #4142.
    if (shortName == nullptr) {
        AppendHexValue(out, p, n);
        return true;
    }
    switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
        AppendEscaped(out, FromUtf8(p, n));
        break;
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
        AppendEscaped(out, FromLatin1(p, n));
        break;
    case V_ASN1_BMPSTRING:
        AppendEscaped(out, FromWide(p, n, 2));
        break;
    case V_ASN1_UNIVERSALSTRING:
        AppendEscaped(out, FromWide(p, n, 4));
        break;
    default:
        AppendHexValue(out, p, n);
        break;
    }
    return true;
}

} // namespace

bool NameText(const X509_NAME* name, std::string* utf8) {
    utf8->clear();
    const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
    if (count <= 0) {
        return false;
    }
    // RDNs from the last to the first; the parts of one in their order.
    int end = count;
    // OpenSSL gives the attributes of one RDN the same set number, and they stand side by side.
    // With sets 0, 1, 1, 2 the ranges [begin, end) are [3,4), [1,3), [0,1), so the text is entry
    // 3, entries 1+2, entry 0.
    while (end > 0) {
        const int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(name, end - 1));
        int begin = end - 1;
        while (begin > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(name, begin - 1)) == set) {
            --begin;
        }
        // A successful AppendEntry writes at least the type and '=', so a non-empty text means
        // that an RDN came before this one.
        if (!utf8->empty()) {
            *utf8 += ',';
        }
        for (int i = begin; i < end; ++i) {
            if (i > begin) {
                *utf8 += '+';
            }
            if (!AppendEntry(utf8, X509_NAME_get_entry(name, i))) {
                // Earlier RDNs may be in the text already; a caller must not see half a name.
                utf8->clear();
                return false;
            }
        }
        end = begin;
    }
    return true;
}

namespace {

struct CTypeName {
    const char* name;
    const char* oid;
};

// Names must be in upper case here, since SameLetters raises only the letters of the input. They
// must also be distinct, because the search in Attribute does not stop at a match.
const CTypeName kTypeNames[] = {
    {"CN", "2.5.4.3"},
    {"SN", "2.5.4.4"},
    {"SERIALNUMBER", "2.5.4.5"},
    {"C", "2.5.4.6"},
    {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},
    {"STREET", "2.5.4.9"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"T", "2.5.4.12"},
    {"D", "2.5.4.13"},
    {"BC", "2.5.4.15"},
    {"ADDR", "2.5.4.17"},
    {"POSTALCODE", "2.5.4.17"},
    {"PSEUDO", "2.5.4.65"},
    {"GN", "2.5.4.42"},
    {"DC", "0.9.2342.19200300.100.1.25"},
    {"UID", "0.9.2342.19200300.100.1.1"},
    {"EMAIL", "1.2.840.113549.1.9.1"},
};

bool SameLetters(const char* upper, const std::string& text) {
    size_t i = 0;
    for (; upper[i] != 0 && i < text.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) {
            return false;
        }
    }
    // Both must end together, or "C" would match "CN".
    return upper[i] == 0 && i == text.size();
}

// The character set of ASN.1's PrintableString. Zero is excluded by hand because strchr would
// match its own terminator, and a \00 escape can put a zero byte into a value.
bool IsPrintable(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr(" '()+,-./:=?", c) != nullptr);
}

bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Two-byte leads start at C2 since C0 and C1 could only begin an overlong form of an
            // ASCII character.
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + more and must exist: E4 B8 at the end of the
        // text needs index 2 of a size of 2 and is refused.
        if (i + more >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and code points past U+10FFFF, which the lead byte
        // alone does not rule out: E0 80 80 passes the checks above but decodes to 0.
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// A recursive descent over the text with pos_ as the only state. Each step leaves pos_ just after
// what it took, and a false from any of them ends the whole parse, so an object serves for one
// Parse.
class CNameParser {
  public:
    explicit CNameParser(const std::string& text) : s_(text) {}

    bool Parse(std::vector<der::CBytes>* rdns) {
        for (;;) {
            der::CBytes attribute;
            if (!Attribute(&attribute)) {
                return false;
            }
            // 0x31 is a SET. With a single member there is no DER ordering to keep.
            rdns->push_back(der::Tlv(0x31, attribute));
            if (AtEnd()) {
                return true;
            }
            if (s_[pos_] != ',' && s_[pos_] != ';') {
                return false;
            }
            // Only a separator in the very last place is let through: "CN=a," parses, but "CN=a, "
            // goes on to Attribute, which finds no type and fails.
            if (++pos_ == s_.size()) {
                return true; // a separator may end the text
            }
        }
    }

  private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    void SkipSpaces() {
        while (!AtEnd() && s_[pos_] == ' ') {
            ++pos_;
        }
    }

    bool Attribute(der::CBytes* attribute) {
        SkipSpaces();
        const size_t from = pos_;
        while (!AtEnd() &&
               (std::isalnum(static_cast<unsigned char>(s_[pos_])) != 0 || s_[pos_] == '.')) {
            ++pos_;
        }
        const std::string type = s_.substr(from, pos_ - from);
        SkipSpaces();
        if (type.empty() || AtEnd() || s_[pos_] != '=') {
            return false;
        }
        ++pos_;
        der::CBytes oid;
        // A leading digit means a dotted OID, as no short name starts with one.
        if (type[0] >= '0' && type[0] <= '9') {
            oid = der::Oid(type);
        } else {
            for (const CTypeName& row : kTypeNames) {
                if (SameLetters(row.name, type)) {
                    oid = der::Oid(row.oid);
                }
            }
        }
        std::string value;
        // An unknown short name leaves oid empty. Empty values are refused in every notation, ""
        // in quotes and a bare '#' included.
        if (oid.empty() || !Value(&value) || value.empty()) {
            return false;
        }
        // The tag is chosen from the decoded bytes, so escapes and hex count as what they stand
        // for. "a b" becomes a PrintableString, "a@b" an IA5String, and "a_b" a UTF8String, as '_'
        // is in neither set.
        bool isPrintable = true;
        bool isIa5 = true;
        for (char ch : value) {
            const unsigned char c = static_cast<unsigned char>(ch);
            isPrintable = isPrintable && IsPrintable(c);
            isIa5 = isIa5 && (IsPrintable(c) || c == '@');
        }
        const uint8_t tag = isPrintable ? 0x13 : isIa5 ? 0x16 : 0x0C;
        if (tag == 0x0C && !IsValidUtf8(value)) {
            return false;
        }
        *attribute = oid;
        const der::CBytes encoded = der::Tlv(tag, der::CBytes(value.begin(), value.end()));
        attribute->insert(attribute->end(), encoded.begin(), encoded.end());
        *attribute = der::Tlv(0x30, *attribute);
        return true;
    }

    // One escaped character after a backslash: a special one, or two hex digits.
    bool Escaped(std::string* value) {
        if (AtEnd()) {
            return false;
        }
        const char c = s_[pos_];
        // NameFromText has refused texts with a zero byte, so strchr cannot match its terminator
        // here or in Value.
        if (std::strchr(",+\"\\<>;=# ", c) != nullptr) {
            *value += c;
            ++pos_;
            return true;
        }
        const int hi = HexDigit(c);
        // Looks ahead only when a second character exists. \C3\A9 takes two calls, one byte each;
        // whether they form a character is checked later, on the whole value.
        const int lo = pos_ + 1 < s_.size() ? HexDigit(s_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) {
            return false;
        }
        *value += static_cast<char>(hi * 16 + lo);
        pos_ += 2;
        return true;
    }

    // After a quoted or hex value only spaces may stand before the separator.
    bool EndOfValue() {
        SkipSpaces();
        return AtEnd() || s_[pos_] == ',' || s_[pos_] == ';';
    }

    bool Value(std::string* value) {
        SkipSpaces();
        if (AtEnd()) {
            return false;
        }
        if (s_[pos_] == '#') {
            // These bytes are the content of the value and get their tag by the same rule as typed
            // text, so #4142 and AB encode alike. An odd digit at the end fails.
            ++pos_;
            while (!AtEnd() && HexDigit(s_[pos_]) >= 0) {
                const int lo = pos_ + 1 < s_.size() ? HexDigit(s_[pos_ + 1]) : -1;
                if (lo < 0) {
                    return false;
                }
                *value += static_cast<char>(HexDigit(s_[pos_]) * 16 + lo);
                pos_ += 2;
            }
            return EndOfValue();
        }
        if (s_[pos_] == '"') {
            ++pos_;
            for (;;) {
                if (AtEnd()) {
                    return false;
                }
                // Separators inside quotes are plain text. After a backslash Escaped has appended
                // the character itself, so the last test adds only the others.
                const char c = s_[pos_++];
                if (c == '"') {
                    break;
                }
                if (c == '\\' && !Escaped(value)) {
                    return false;
                }
                if (c != '\\') {
                    *value += c;
                }
            }
            return EndOfValue();
        }
        // A plain value runs up to the separator. Special characters need a backslash in it, even
        // '=' and '#' in the middle, and refusing '+' is what rules out multi-valued RDNs.
        while (!AtEnd() && s_[pos_] != ',' && s_[pos_] != ';') {
            const char c = s_[pos_++];
            if (c == '\\') {
                if (!Escaped(value)) {
                    return false;
                }
            } else if (std::strchr("\"<>=#+", c) != nullptr) {
                return false;
            } else {
                *value += c;
            }
        }
        return true;
    }

    // Borrowed, not copied: the text must outlive the parser.
    const std::string& s_;
    size_t pos_ = 0;
};

} // namespace

bool NameFromText(const std::string& utf8, std::vector<uint8_t>* der) {
    std::vector<der::CBytes> rdns;
    CNameParser parser(utf8);
    // The zero-byte test has to come before Parse, whose strchr lookups depend on it. On any
    // failure *der keeps its old content.
    if (utf8.empty() || utf8.find('\0') != std::string::npos || !parser.Parse(&rdns)) {
        return false;
    }
    der::CBytes content;
    // Testing before the decrement lets the unsigned index reach 0 and stop. For "CN=a,O=b" the
    // RDN of O is written first, then that of CN.
    for (size_t i = rdns.size(); i-- > 0;) {
        content.insert(content.end(), rdns[i].begin(), rdns[i].end());
    }
    *der = der::Tlv(0x30, content);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace varnotte::devicecore
