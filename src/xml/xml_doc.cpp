// CXmlDoc: taking a text, navigation over the index, and value reading.
#include "xml/xml_doc.h"

#include "text/gbk.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace varnotte {

namespace {

// Offsets are 32-bit words in the index.
constexpr std::size_t kMaxTextSize = 0x7FFFFFF0;
// Larger texts are copied in one piece (see AssignText).
constexpr std::size_t kPiecewiseCopyLimit = 256 * 1024;
// The text's bytes for which AssignText makes room for one record, and the most records it makes
// room for (docs/performance.md, "Tuning of src/xml").
constexpr std::size_t kTextBytesPerRecord = 16;
constexpr std::size_t kMaxRoomRecords = 4000;

// The end of an unquoted run of a tag from i: a name's run also ends at "=", "/" and "?", a
// value's only at white space, ">" and the text's end.
inline int RunEnd(const char* text, int i, bool valueExpected) {
    const unsigned ends = valueExpected ? kValueRunEnd : kNameRunEnd;
    while (!IsByteOf(text[i], ends)) {
        i += CharLength(text, i);
    }
    return i;
}

// The offset of the quote that closes a value starting at i (or of the text's end).
inline int QuotedEnd(const char* text, int i, char quote) {
    while (text[i] != 0 && text[i] != quote) {
        i += CharLength(text, i);
    }
    return i;
}

// Reads a character reference's digits as strtol would in the C locale (leading white space, a
// sign, "0x" in base 16), independent of the host's locale.
long ReferenceValue(const char* digits, int count, int base) {
    int i = 0;
    while (i < count && (digits[i] == ' ' || (digits[i] >= '\t' && digits[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < count && (digits[i] == '+' || digits[i] == '-')) {
        negative = digits[i] == '-';
        ++i;
    }
    if (base == 16 && i + 2 < count && digits[i] == '0' &&
        (digits[i + 1] == 'x' || digits[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(digits[i + 2])) != 0) {
        i += 2;
    }
    long value = 0;
    for (; i < count; ++i) {
        char c = digits[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * base + digit; // at most seven digits: no overflow
    }
    return negative ? -value : value;
}

// memchr for the short texts of element contents, where a call costs more than the search.
inline bool HasByte(const char* text, int length, char c) {
    if (length > 32) {
        return std::memchr(text, c, static_cast<std::size_t>(length)) != nullptr;
    }
    for (int k = 0; k < length; ++k) {
        if (text[k] == c) {
            return true;
        }
    }
    return false;
}

struct NamedEntity {
    const char* name; // from "&" to ";" inclusive
    int length;
    char character;
};

constexpr NamedEntity kEntities[] = {
    {"&lt;", 4, '<'}, {"&amp;", 5, '&'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

} // namespace

void CXmlDoc::AssignText(const char* text) {
    if (text == nullptr) {
        m_text.clear();
        return;
    }
    std::size_t size = TextLength(text);
    if (size > kMaxTextSize) {
        m_text.clear();
        m_errorText = "Document too large";
        return;
    }
    // Room for an invoice's records at once; beyond that room the index grows as the pass finds
    // elements.
    GrowIndex(static_cast<int>(std::min(size / kTextBytesPerRecord + 8, kMaxRoomRecords)));
    // Up to a usual invoice's size the text is copied in pieces (docs/performance.md, "Tuning of
    // src/xml"). A text inside the document's own (SetText(GetText().c_str())) is left to assign,
    // which reads it before it writes.
    constexpr std::size_t kPiece = 2000;
    const std::less<const char*> before;
    const bool isOwn = !before(text, m_text.data()) && before(text, m_text.data() + m_text.size());
    if (size <= kPiecewiseCopyLimit && !isOwn) {
        m_text.clear();
        m_text.reserve(size);
        for (std::size_t k = 0; k < size; k += kPiece) {
            m_text.append(text + k, std::min(kPiece, size - k));
        }
        return;
    }
    m_text.assign(text, size);
}

bool CXmlDoc::SetText(const char* text) {
    m_errorText.clear();
    AssignText(text);
    return Reindex();
}

bool CXmlDoc::LoadText(const char* text) {
    AssignText(text);
    return Reindex();
}

std::string CXmlDoc::TakeText() {
    std::string text = std::move(m_text);
    SetText(nullptr);
    return text;
}

// Whether the element name at text has the given name's length, told without the scan: it holds
// the given name's bytes with a delimiter behind them, and the given name scans whole. readable
// is the number of bytes readable from text.
VARNOTTE_ALWAYS_INLINE inline bool CXmlDoc::IsAsLong(const char* text, int readable,
                                                     const CElementName& name) {
    const int length = static_cast<int>(name.Length());
    return name.ScansWhole() && length < readable &&
           SameBytes(reinterpret_cast<const unsigned char*>(text),
                     reinterpret_cast<const unsigned char*>(name.Bytes()), length,
                     std::min(readable, name.ReadableBytes())) &&
           IsByteOf(text[length], kScannedNameEnd);
}

// Whether the element name at text, read as a scanned name, matches the given one.
VARNOTTE_ALWAYS_INLINE inline bool CXmlDoc::IsNamed(const char* text, int readable,
                                                    const CElementName& name) {
    const int length = static_cast<int>(name.Length());
    return NameMatches(text,
                       IsAsLong(text, readable, name) ? length : ScannedNameLength(text, readable),
                       name.Bytes(), length, std::min(readable, name.ReadableBytes()));
}

bool CXmlDoc::FindElement(const char* name) { return FindElement(CElementName(name)); }

bool CXmlDoc::FindElement(const CElementName& name) {
    // Mostly the next candidate is the one (a handler asks for its fields in their order), in a
    // one-segment index, with a name of up to sixteen bytes that scans whole and sixteen bytes
    // readable behind its start: it is tried here, where every compare is one step, there is no
    // scan and nothing is kept across a call. Anything else starts over on the general path, as
    // nothing has moved.
    if (m_singleSegment != nullptr && name.Length() - 1 < CElementName::kHeadBytes) {
        const int candidate =
            m_currentPos != 0 ? Record(m_currentPos).nextSibling : Record(m_parentPos).firstChild;
        if (candidate == 0) {
            return false;
        }
        const ElementRecord& record = Record(candidate);
        const std::size_t nameStart = record.start + std::size_t{1};
        const char* text = m_text.c_str() + nameStart;
        if (nameStart + CElementName::kHeadBytes <= m_text.size() + 1 &&
            IsAsLong(text, CElementName::kHeadBytes, name) &&
            NameMatches(text, static_cast<int>(name.Length()), name.Bytes(),
                        static_cast<int>(name.Length()), CElementName::kHeadBytes)) {
            Select(candidate, record.parent);
            return true;
        }
    }
    return FindElementOnAnyPath(name);
}

bool CXmlDoc::FindElementOnAnyPath(const CElementName& name) {
    if (m_nextFree == 0) {
        return false;
    }
    int candidate =
        m_currentPos != 0 ? Record(m_currentPos).nextSibling : Record(m_parentPos).firstChild;
    // A null or empty name: the next element, whatever its name.
    while (candidate != 0 && name.Length() != 0) {
        const int nameStart = static_cast<int>(Record(candidate).start) + 1;
        if (IsNamed(m_text.c_str() + nameStart, static_cast<int>(m_text.size()) + 1 - nameStart,
                    name)) {
            break;
        }
        candidate = Record(candidate).nextSibling;
    }
    if (candidate == 0) {
        return false;
    }
    Select(candidate, Record(candidate).parent);
    return true;
}

int CXmlDoc::CountElements(const char* name) {
    const CElementName prepared(name);
    const int parent = m_parentPos;
    const int current = m_currentPos;
    const int child = m_childPos;
    int count = 0;
    while (FindElement(prepared)) {
        ++count;
    }
    m_parentPos = parent;
    m_currentPos = current;
    m_childPos = child;
    return count;
}

bool CXmlDoc::EnterElement() {
    if (m_currentPos == 0) {
        return false;
    }
    m_parentPos = m_currentPos;
    m_currentPos = m_childPos;
    m_childPos = 0;
    return true;
}

bool CXmlDoc::LeaveElement() {
    if (m_parentPos == 0) {
        return false;
    }
    m_childPos = m_currentPos;
    m_currentPos = m_parentPos;
    m_parentPos = Record(m_currentPos).parent;
    return true;
}

// Where record's text stands and whether it is a plain copy: a leaf whose content holds no "<"
// and no "&", as nearly every value is.
VARNOTTE_ALWAYS_INLINE inline CXmlDoc::ContentKind CXmlDoc::ContentOf(int record, int& contentStart,
                                                                      int& contentLength) const {
    if (!IsRecordInUse(record)) {
        return ContentKind::None;
    }
    const ElementRecord& r = Record(record);
    if (r.firstChild != 0) {
        return ContentKind::None;
    }
    const int startTag = r.StartTagLength();
    contentStart = static_cast<int>(r.start) + startTag;
    contentLength = static_cast<int>(r.length) - startTag - r.EndTagLength();
    // An empty or not-ended element is as long as its start tag: nothing is left here.
    if (contentLength <= 0) {
        return ContentKind::None;
    }
    return HasMarkupOrReference(m_text.data() + contentStart, contentLength, contentStart)
               ? ContentKind::Marked
               : ContentKind::Plain;
}

std::string CXmlDoc::GetElementText() const { return GetElementTextAt(m_currentPos); }

std::string CXmlDoc::GetElementTextAt(int record) const {
    std::string text;
    ReadElementTextAt(record, text);
    return text;
}

void CXmlDoc::ReadElementTextAt(int record, std::string& out) const {
    out.clear();
    int contentStart = 0;
    int contentLength = 0;
    const ContentKind kind = ContentOf(record, contentStart, contentLength);
    if (kind == ContentKind::Plain) {
        // out is empty and never part of the text: append is assign without the overlap checks
        // (and keeps out's buffer when it holds the value).
        out.append(m_text.data() + contentStart, static_cast<std::size_t>(contentLength));
    } else if (kind == ContentKind::Marked) {
        AppendMarkedText(contentStart, contentLength, out);
    }
}

std::string_view CXmlDoc::ElementText(std::string& scratch) const {
    scratch.clear();
    int contentStart = 0;
    int contentLength = 0;
    const ContentKind kind = ContentOf(m_currentPos, contentStart, contentLength);
    if (kind == ContentKind::Plain) {
        return std::string_view(m_text.data() + contentStart,
                                static_cast<std::size_t>(contentLength));
    }
    if (kind == ContentKind::Marked) {
        AppendMarkedText(contentStart, contentLength, scratch);
    }
    return scratch.empty() ? std::string_view() : std::string_view(scratch);
}

// Content with references or nodes in it: the texts decoded and CDATA sections as they stand,
// comments and instructions left out.
void CXmlDoc::AppendMarkedText(int contentStart, int contentLength, std::string& out) const {
    if (!HasByte(m_text.data() + contentStart, contentLength, '<')) {
        AppendDecoded(contentStart, contentLength, out);
        return;
    }
    AppendNodeTexts(contentStart, contentLength, out);
}

// Content with nodes in it, node by node.
void CXmlDoc::AppendNodeTexts(int contentStart, int contentLength, std::string& out) const {
    const int contentEnd = contentStart + contentLength;
    TagScanner scanner(m_text.c_str(), static_cast<int>(m_text.size()));
    scanner.next = contentStart;
    ScannedNode node;
    while (scanner.next < contentEnd) {
        const int kind = ScanNode(scanner, node);
        if (kind == NodeEndOfText) {
            break;
        }
        const int length = std::min(node.length, contentEnd - node.start);
        if (kind == NodeText) {
            AppendDecoded(node.start, length, out);
        } else if (kind == NodeCData && length >= 12) {
            out.append(m_text, static_cast<std::size_t>(node.start) + 9,
                       static_cast<std::size_t>(length - 12));
        }
    }
}

std::string CXmlDoc::GetAttribute(const char* name) const {
    return GetAttributeAt(m_currentPos, name);
}

std::string CXmlDoc::GetAttributeAt(int record, const char* name) const {
    if (record == 0 || name == nullptr || !IsRecordInUse(record)) {
        return std::string();
    }
    const char* t = m_text.c_str();
    TagScanner scanner(t, static_cast<int>(m_text.size()));
    int i = static_cast<int>(Record(record).start) + 1;

    // One token from i: quoted, or a run ending before the delimiters of a name or a value.
    enum Token { TokenEnd, TokenQuoted, TokenRun };
    auto next = [&](bool valueExpected) {
        SkipSpace(t, i);
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == 0) {
            return TokenEnd;
        }
        if (c == '"' || c == '\'') {
            scanner.start = ++i;
            i = QuotedEnd(t, i, static_cast<char>(c));
            scanner.end = i - 1;
            if (t[i] != 0) {
                ++i;
            }
            scanner.quoted = true;
            return TokenQuoted;
        }
        scanner.start = i;
        scanner.quoted = false;
        i = RunEnd(t, i, valueExpected);
        if (i == scanner.start) {
            ++i; // the delimiter itself is the token
        }
        scanner.end = i - 1;
        return TokenRun;
    };
    auto isSingle = [&](char c) { return scanner.start == scanner.end && t[scanner.start] == c; };
    auto endsTag = [&]() { return isSingle('>') || isSingle('/') || isSingle('?'); };

    Token token = next(false);
    if (token != TokenRun || endsTag()) {
        return std::string(); // the element's own name is skipped
    }
    bool valueExpected = false;
    while ((token = next(valueExpected)) != TokenEnd) {
        if (valueExpected) {
            valueExpected = false;
            continue; // the value of an attribute not asked for, even a lone ">"
        }
        if (token == TokenQuoted) {
            continue;
        }
        if (isSingle('=')) {
            valueExpected = true;
            continue;
        }
        if (endsTag()) {
            return std::string();
        }
        if (!NameMatches(scanner, name)) {
            continue;
        }
        scanner.matchStart = scanner.start;
        const int nameStart = scanner.start;
        const int nameLength = scanner.end - scanner.start + 1;
        const int afterName = i;
        token = next(false);
        if (token == TokenRun && isSingle('=')) {
            token = next(true);
            // A value run that would be empty is the character that stopped it: "<x a=>"
            // gives ">". Only the text's end leaves the value empty.
            if (token == TokenEnd) {
                return std::string();
            }
            return DecodeEntities(scanner.start, scanner.end - scanner.start + 1);
        }
        i = afterName;
        return DecodeEntities(nameStart, nameLength); // no value: the name stands for it
    }
    return std::string();
}

std::string CXmlDoc::DecodeEntities(int start, int length) const {
    std::string decoded;
    AppendDecoded(start, length, decoded);
    return decoded;
}

void CXmlDoc::AppendDecoded(int start, int length, std::string& result) const {
    const int size = static_cast<int>(m_text.size());
    if (start < 0 || length <= 0 || start >= size) {
        return;
    }
    if (length > size - start) {
        length = size - start;
    }
    const char* t = m_text.c_str();
    const char* first = t + start;
    if (std::memchr(first, '&', static_cast<std::size_t>(length)) == nullptr) {
        result.append(first, static_cast<std::size_t>(length));
        return;
    }
    // Decoding never lengthens the text: the result is written in place and cut to its size.
    const std::size_t before = result.size();
    result.resize(before + static_cast<std::size_t>(length));
    char* const out = &result[before];
    std::size_t written = 0;
    const int end = start + length;
    int i = start;
    while (i < end) {
        if (t[i] != '&') {
            // The run up to the next "&" that starts a character, in one copy.
            int j = i;
            while (j < end && t[j] != '&') {
                j += CharLength(t, j);
            }
            j = std::min(j, end);
            std::memcpy(out + written, t + i, static_cast<std::size_t>(j - i));
            written += static_cast<std::size_t>(j - i);
            i = j;
            continue;
        }
        if (i + 1 < end && t[i + 1] == '#') {
            int digits = i + 2;
            int base = 10;
            if (digits < end && t[digits] == 'x') {
                base = 16;
                ++digits;
            }
            // Up to seven characters may stand between the prefix and the ";".
            int semicolon = -1;
            int j = digits;
            for (int counted = 0; j < end && counted <= 7; ++counted) {
                if (t[j] == ';') {
                    semicolon = j;
                    break;
                }
                j += CharLength(t, j);
            }
            if (semicolon < 0) {
                out[written++] = '&';
                ++i;
                continue;
            }
            long value = ReferenceValue(t + digits, semicolon - digits, base);
            if (value >= 1 && value <= 255) {
                out[written++] = static_cast<char>(value);
            }
            i = semicolon + 1;
            continue;
        }
        char decoded = '&';
        int taken = 1;
        for (const NamedEntity& entity : kEntities) {
            // The letter after "&" rules out all entities but one or two before any compare.
            if (entity.length <= end - i && t[i + 1] == entity.name[1] &&
                std::equal(entity.name + 2, entity.name + entity.length, t + i + 2)) {
                decoded = entity.character;
                taken = entity.length;
                break;
            }
        }
        out[written++] = decoded;
        i += taken;
    }
    result.resize(before + written);
}

} // namespace varnotte
