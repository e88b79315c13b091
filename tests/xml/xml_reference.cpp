/*
 * Parses an XML text into a vector of element records in a single pass and answers navigation,
 * text and attribute queries from them. The constructor runs the parse: ParseChildren takes nodes
 * from ScanNode, keeps the start tags still open on m_open and links records through AppendChild,
 * while NoteFault and CloseNotEnded deal with faulty tags and elements left open. Records name
 * each other by index, and record 0 is the document itself, so an index of 0 also means "none".
 * Records hold offsets, not strings, so queries read m_text again. FindElement, EnterElement and
 * LeaveElement share one position made of three fields; the queries that take a record number
 * leave it alone.
 */
#include "xml_reference.h"

#include "scanned_name.h"
#include "text/gbk.h"

#include <cstdlib>
#include <cstring>

namespace varnotte {
namespace reference {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Loops that advance by this step over a double-byte character whole, so its second byte is not
// compared with a delimiter: in "\x81<" the "<" stays text.
int CharAt(const std::string& text, int i) {
    return static_cast<int>(GbkCharLength(text.c_str(), static_cast<std::size_t>(i), text.size()));
}

std::string At(const std::string& what, int offset) {
    return what + " at offset " + std::to_string(offset);
}

} // namespace

// A null text is treated as an empty one. Record 0 is made before anything else because it exists
// even for an empty text.
CReferenceDoc::CReferenceDoc(const char* text) : m_text(text != nullptr ? text : "") {
    m_records.assign(1, ElementRecord{});
    if (m_text.empty()) {
        m_errorText = "Empty document";
        return;
    }
    // ParseChildren clears m_errorText when it starts, so the messages about the root can only be
    // set after it returns.
    const int root = ParseChildren(0);
    m_records[0].length = static_cast<std::uint32_t>(m_text.size());
    if (root == 0) {
        m_errorText = "No root element";
    } else {
        m_records[0].firstChild = root;
        // This message replaces one noted during the parse. For "<a><b>" closing b notes that it
        // is not ended, then closing a moves b up beside it, and the text ends up as "Root element
        // has sibling".
        if (m_records[static_cast<std::size_t>(root)].nextSibling != 0) {
            m_errorText = "Root element has sibling";
        }
    }
}

// A second top-level element does not set kIllFormed, so it is tested apart from the flag:
// "<a/><b/>" has no flag on record 0 and still fails here.
bool CReferenceDoc::CheckDocument() const {
    const ElementRecord& document = m_records[0];
    if ((document.flags & ElementRecord::kIllFormed) != 0 || document.firstChild == 0) {
        return false;
    }
    return m_records[static_cast<std::size_t>(document.firstChild)].nextSibling == 0;
}

// Links record d as the last child of parent. The first child's prevSibling holds the last child,
// so appending needs no walk; an only child names itself. With 2 and then 3 appended under 1,
// record 2 gets nextSibling 3 and prevSibling 3, and record 3 gets prevSibling 2.
void CReferenceDoc::AppendChild(int parent, int d) {
    ElementRecord& record = m_records[static_cast<std::size_t>(d)];
    ElementRecord& p = m_records[static_cast<std::size_t>(parent)];
    record.parent = parent;
    record.nextSibling = 0;
    record.firstChild = 0;
    if (p.firstChild == 0) {
        p.firstChild = d;
        record.prevSibling = d;
        record.flags |= ElementRecord::kFirstChild;
    } else {
        ElementRecord& first = m_records[static_cast<std::size_t>(p.firstChild)];
        // Read before first.prevSibling is overwritten below. For a second child, last and the
        // first child are the same record.
        const int last = first.prevSibling;
        m_records[static_cast<std::size_t>(last)].nextSibling = d;
        record.prevSibling = last;
        first.prevSibling = d;
    }
}

// Marks both the document and the innermost open element; outside any element both flags land on
// record 0. Only the first message of a parse is kept.
void CReferenceDoc::NoteFault(int current, const std::string& message) {
    m_records[0].flags |= ElementRecord::kIllFormed;
    m_records[static_cast<std::size_t>(current)].flags |= ElementRecord::kFaultInside;
    if (m_errorText.empty()) {
        m_errorText = message;
    }
}

// Closes the innermost open element as a bare start tag and hands its children to its parent.
// endTag is the end tag that forced this, or null at the end of the text. m_open must not be
// empty.
void CReferenceDoc::CloseNotEnded(const ScannedNode* endTag, int endNameStart, int endNameLength) {
    const int e = m_open.back().record;
    ElementRecord& element = m_records[static_cast<std::size_t>(e)];
    m_records[0].flags |= ElementRecord::kIllFormed;
    element.SetTagLengths(element.StartTagLength(), 0);
    element.flags |= ElementRecord::kNotEnded;
    element.length = static_cast<std::uint32_t>(element.StartTagLength());
    // The element no longer encloses the fault, so the mark moves to the parent. In
    // "<a><b><!x></a>" it goes from b to a.
    if ((element.flags & ElementRecord::kFaultInside) != 0) {
        element.flags &= ~ElementRecord::kFaultInside;
        m_records[static_cast<std::size_t>(element.parent)].flags |= ElementRecord::kFaultInside;
    }
    // The children are spliced in directly behind the element, which is still its parent's last
    // child because all later records went inside it. The parent's first child keeps naming the
    // old last child; no append relies on that afterwards, since the parent is closed by the same
    // end tag or the text has ended. Moved records keep their level and their kFirstChild flag.
    int previous = e;
    int child = element.firstChild;
    element.firstChild = 0;
    while (child != 0) {
        ElementRecord& moved = m_records[static_cast<std::size_t>(child)];
        const int following = moved.nextSibling;
        moved.parent = element.parent;
        moved.prevSibling = previous;
        m_records[static_cast<std::size_t>(previous)].nextSibling = child;
        previous = child;
        child = following;
    }
    if (m_errorText.empty()) {
        const std::string name = "'" + m_open.back().node.text + "'";
        const int start = static_cast<int>(element.start);
        if (endTag != nullptr) {
            const std::string endName = "'" +
                                        m_text.substr(static_cast<std::size_t>(endNameStart),
                                                      static_cast<std::size_t>(endNameLength)) +
                                        "'";
            // The end tag's offset here is that of its slash: for "<a><b></a>" the tag starts at 6
            // and the message says 7. The fault for an end tag without a start tag gives the
            // offset of the "<" instead.
            m_errorText = At("End tag " + endName, endTag->start + 1) + " does not match " +
                          At("start tag " + name, start);
        } else {
            m_errorText = At("Element " + name, start) + " not ended";
        }
    }
    // The pop comes last because the message above still reads the name from m_open.back().
    m_current = element.parent;
    m_open.pop_back();
}

// Returns the number of the first record it makes, or 0 if it makes none. The loop ends only at
// NodeEndOfText; kinds without a branch, such as text and CDATA, make no record. depth equals the
// number of entries on m_open.
int CReferenceDoc::ParseChildren(int parent) {
    TagScanner scanner(m_text.c_str(), static_cast<int>(m_text.size()));
    scanner.next = 0;
    m_errorText.clear();
    m_current = parent;
    int depth = 0;
    int first = 0;
    while (true) {
        ScannedNode node;
        const int kind = ScanNode(scanner, node);
        if (kind == NodeElement) {
            // Beyond what the record's words hold: a fault, as the index decided.
            const int level = m_records[static_cast<std::size_t>(parent)].Level() + depth;
            // A tag refused here or below is not put on m_open, so its end tag is later matched
            // against the elements around it.
            if (node.length > ElementRecord::kMaxStartTagLength) {
                NoteFault(m_current, At("Element tag", node.start) + " too long");
                continue;
            }
            if (level > ElementRecord::kMaxLevel) {
                NoteFault(m_current, At("Element", node.start) + " nested too deep");
                continue;
            }
            const int d = static_cast<int>(m_records.size());
            // push_back may move the vector, so references into m_records are taken only after it.
            m_records.push_back(ElementRecord{});
            if (first == 0) {
                first = d;
            }
            AppendChild(m_current, d);
            ElementRecord& record = m_records[static_cast<std::size_t>(d)];
            // AppendChild may already have set kFirstChild, so the level is added to the flags
            // instead of assigned.
            record.flags |= static_cast<std::uint32_t>(level);
            record.start = static_cast<std::uint32_t>(node.start);
            record.length = static_cast<std::uint32_t>(node.length);
            record.SetTagLengths(node.length, 0);
            if (!node.isEmpty) {
                m_open.push_back(OpenTag{node, d});
                ++depth;
                m_current = d;
            }
        } else if (kind == NodeEndTag) {
            // The scanner holds the end tag's name as an inclusive range, hence the + 1 in the
            // length.
            const int nameStart = scanner.start;
            const int nameLength = scanner.end - scanner.start + 1;
            if (node.length > ElementRecord::kMaxEndTagLength) {
                NoteFault(m_current, At("Element end tag", node.start) + " too long");
                continue;
            }
            int found = -1;
            // Searches from the innermost element outwards. In "<a><b><c></b></a>" the first end
            // tag skips c and finds b at index 1, and c is then closed as not ended.
            for (int index = static_cast<int>(m_open.size()) - 1; index >= 0; --index) {
                if (NameMatches(scanner,
                                m_open[static_cast<std::size_t>(index)].node.text.c_str())) {
                    found = index;
                    break;
                }
            }
            if (found < 0) {
                NoteFault(m_current, At("No start tag for end tag '" +
                                            m_text.substr(static_cast<std::size_t>(nameStart),
                                                          static_cast<std::size_t>(nameLength)) +
                                            "'",
                                        node.start));
                continue;
            }
            const int m = m_open[static_cast<std::size_t>(found)].record;
            ElementRecord& matched = m_records[static_cast<std::size_t>(m)];
            // The length runs from the "<" of the start tag to the end of the end tag: for
            // "<a>t</a>" it is 4 + 4 - 0 = 8.
            matched.length = static_cast<std::uint32_t>(node.start + node.length) - matched.start;
            matched.SetTagLengths(matched.StartTagLength(), node.length);
            // Each call pops one entry, innermost first, until the matched element is on top. No
            // record is added meanwhile, so the reference to the matched one stays valid.
            while (static_cast<int>(m_open.size()) > found + 1) {
                CloseNotEnded(&node, nameStart, nameLength);
                --depth;
            }
            m_current = m_records[static_cast<std::size_t>(m)].parent;
            --depth;
            m_open.pop_back();
        } else if (kind == NodeFault) {
            // For a faulty tag node.text is the message itself.
            NoteFault(m_current, node.text);
        } else if (kind == NodeEndOfText) {
            // Closing from the inside out carries children up one level at a time, until all
            // elements left open and their children lie under parent.
            while (!m_open.empty()) {
                CloseNotEnded(nullptr, 0, 0);
                --depth;
            }
            return first;
        }
    }
}

// Looks from the sibling after the current element, or from the parent's first child if there is
// no current one. A null or empty name accepts the next element whatever its name. On failure the
// position stays as it was, so a loop can simply run until false.
bool CReferenceDoc::FindElement(const char* name) {
    int candidate = m_currentPos != 0
                        ? m_records[static_cast<std::size_t>(m_currentPos)].nextSibling
                        : m_records[static_cast<std::size_t>(m_parentPos)].firstChild;
    if (name != nullptr && name[0] != 0) {
        while (candidate != 0) {
            TagScanner scanner(m_text.c_str(), static_cast<int>(m_text.size()));
            // One past the record's start skips the "<", so ScanName begins at the name.
            scanner.next =
                static_cast<int>(m_records[static_cast<std::size_t>(candidate)].start) + 1;
            ScanName(scanner);
            if (NameMatches(scanner, name)) {
                break;
            }
            candidate = m_records[static_cast<std::size_t>(candidate)].nextSibling;
        }
    }
    if (candidate == 0) {
        return false;
    }
    m_currentPos = candidate;
    m_parentPos = m_records[static_cast<std::size_t>(candidate)].parent;
    // Forgets the child remembered for the previous element, so that EnterElement starts before
    // the first child of this one.
    m_childPos = 0;
    return true;
}

// Succeeds for an element without children too. After LeaveElement it returns to the child that
// was current; otherwise m_childPos is 0 and the next FindElement begins at the first child.
bool CReferenceDoc::EnterElement() {
    if (m_currentPos == 0) {
        return false;
    }
    m_parentPos = m_currentPos;
    m_currentPos = m_childPos;
    m_childPos = 0;
    return true;
}

bool CReferenceDoc::LeaveElement() {
    if (m_parentPos == 0) {
        return false;
    }
    m_childPos = m_currentPos;
    m_currentPos = m_parentPos;
    m_parentPos = m_records[static_cast<std::size_t>(m_currentPos)].parent;
    return true;
}

// Gives the text of an element without child elements, with entities decoded and CDATA taken
// literally; an element that has children gives an empty string.
std::string CReferenceDoc::GetElementTextAt(int record) const {
    // A record that does not exist reads as nothing, as in the index.
    if (record < 0 || record >= static_cast<int>(m_records.size())) {
        return std::string();
    }
    const ElementRecord& r = m_records[static_cast<std::size_t>(record)];
    if (r.firstChild != 0) {
        return std::string();
    }
    // True for an empty element such as "<a/>", where both lengths are 4, and for one closed as
    // not ended, whose length was cut to its start tag.
    if (r.length == static_cast<std::uint32_t>(r.StartTagLength())) {
        return std::string();
    }
    const int contentStart = static_cast<int>(r.start) + r.StartTagLength();
    const int contentLength = static_cast<int>(r.length) - r.StartTagLength() - r.EndTagLength();
    const int contentEnd = contentStart + contentLength;
    const std::string content = m_text.substr(static_cast<std::size_t>(contentStart),
                                              static_cast<std::size_t>(contentLength));
    // Without a "<" the content is a single run of text. A "<" that is a trail byte merely leads
    // to the scan below, which tells it from a tag.
    if (content.find('<') == std::string::npos) {
        return DecodeEntities(contentStart, contentLength);
    }
    std::string result;
    TagScanner scanner(m_text.c_str(), static_cast<int>(m_text.size()));
    scanner.next = contentStart;
    // The scanner spans the whole document, so this bound keeps it from reading on into the end
    // tag. Nodes other than text and CDATA add nothing.
    while (scanner.next < contentEnd) {
        ScannedNode node;
        const int kind = ScanNode(scanner, node);
        if (kind == NodeEndOfText) {
            break;
        }
        if (kind == NodeText) {
            result += DecodeEntities(node.start, node.length);
        } else if (kind == NodeCData && node.length >= 12) {
            // Drops the 9 bytes of "<![CDATA[" and the 3 of "]]>": a section of 18 bytes holding
            // "a&lt;b" yields those 6 bytes undecoded. The length test above keeps the subtraction
            // from going below zero.
            result += m_text.substr(static_cast<std::size_t>(node.start) + 9,
                                    static_cast<std::size_t>(node.length) - 12);
        }
    }
    return result;
}

// Splits the start tag into tokens on each call. An attribute without "=" yields its own name, and
// one that is absent yields an empty string, just like one with an empty value.
std::string CReferenceDoc::GetAttributeAt(int record, const char* name) const {
    if (record == 0 || name == nullptr) {
        return std::string();
    }
    if (record < 0 || record >= static_cast<int>(m_records.size())) {
        return std::string();
    }
    const std::string& t = m_text;
    const int size = static_cast<int>(t.size());
    int i = static_cast<int>(m_records[static_cast<std::size_t>(record)].start) + 1;

    // One token from i into [start, end]: false at the end of the text.
    int start = 0;
    int end = -1;
    bool quoted = false;
    // The range is inclusive, so an empty token has end == start - 1. For a quoted token it leaves
    // out the quotes, and a missing closing quote lets the token run to the end of the text. When
    // a value is expected, "=", "/" and "?" belong to it, so x=a/b gives "a/b".
    auto next = [&](bool valueExpected) {
        while (i < size && IsSpace(t[static_cast<std::size_t>(i)])) {
            ++i;
        }
        if (i >= size) {
            start = i;
            end = i - 1;
            return false;
        }
        const char c = t[static_cast<std::size_t>(i)];
        if (c == '"' || c == '\'') {
            quoted = true;
            start = ++i;
            while (i < size && t[static_cast<std::size_t>(i)] != c) {
                i += CharAt(t, i);
            }
            end = i - 1;
            if (i < size) {
                ++i;
            }
            return true;
        }
        quoted = false;
        start = i;
        while (i < size) {
            const char d = t[static_cast<std::size_t>(i)];
            const bool stops =
                IsSpace(d) || d == '>' || (!valueExpected && (d == '=' || d == '/' || d == '?'));
            if (stops) {
                break;
            }
            i += CharAt(t, i);
        }
        if (i == start) {
            // Without this step a lone delimiter would give an empty token and i would not
            // advance.
            ++i; // the character that stopped the run is the token
        }
        end = i - 1;
        return true;
    };
    // A quoted "=" or ">" is data, so only unquoted tokens count as punctuation.
    auto is = [&](char c) {
        return !quoted && start == end && t[static_cast<std::size_t>(start)] == c;
    };

    // The first unquoted token is the element's own name.
    while (next(false)) {
        if (!quoted) {
            break;
        }
    }
    bool valueExpected = false;
    while (next(valueExpected)) {
        if (valueExpected) {
            // Skipping the value keeps it from passing for a name: in "<e a=n n='1'>" a request
            // for n passes over the first n and finds the second.
            valueExpected = false; // the value of an attribute not asked for
            continue;
        }
        if (quoted) {
            continue;
        }
        if (is('=')) {
            valueExpected = true;
            continue;
        }
        // The search must stop with the tag, because t goes on into the content and later
        // elements.
        if (is('>') || is('/') || is('?')) {
            return std::string();
        }
        TagScanner scanner(t.c_str(), size);
        scanner.start = start;
        scanner.end = end;
        if (!NameMatches(scanner, name)) {
            continue;
        }
        // The name's range is saved because next overwrites start and end while looking for "=".
        const int nameStart = start;
        const int nameLength = end - start + 1;
        if (next(false) && is('=')) {
            // At the end of the text the value token is the empty range that follows.
            next(true);
            return DecodeEntities(start, end - start + 1);
        }
        return DecodeEntities(nameStart, nameLength);
    }
    return std::string();
}

// Decodes in one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;". A
// range reaching beyond the text is clipped.
std::string CReferenceDoc::DecodeEntities(int start, int length) const {
    const int size = static_cast<int>(m_text.size());
    if (start < 0 || length <= 0 || start >= size) {
        return std::string();
    }
    const int end = start + length > size ? size : start + length;
    const std::string& t = m_text;
    std::string result;
    int i = start;
    while (i < end) {
        if (t[static_cast<std::size_t>(i)] != '&') {
            // A double-byte character cut by the end of the range contributes only its first byte.
            const int n = CharAt(t, i) == 2 && i + 1 < end ? 2 : 1;
            result.append(t, static_cast<std::size_t>(i), static_cast<std::size_t>(n));
            i += n;
            continue;
        }
        if (i + 1 < end && t[static_cast<std::size_t>(i) + 1] == '#') {
            int digits = i + 2;
            int base = 10;
            if (digits < end && t[static_cast<std::size_t>(digits)] == 'x') {
                base = 16;
                ++digits;
            }
            int semicolon = -1;
            int j = digits;
            // Looks at up to eight characters, so at most seven may precede the semicolon. For
            // "&#x41;" it is the third one looked at, and the value 65 gives "A".
            for (int counted = 0; counted <= 7 && j < end; ++counted) {
                if (t[static_cast<std::size_t>(j)] == ';') {
                    semicolon = j;
                    break;
                }
                j += CharAt(t, j);
            }
            if (semicolon < 0) {
                // Only the "&" is consumed; what follows is copied as ordinary text.
                result += '&';
                ++i;
                continue;
            }
            const std::string number = t.substr(static_cast<std::size_t>(digits),
                                                static_cast<std::size_t>(semicolon - digits));
            const long value = std::strtol(number.c_str(), nullptr, base);
            // Values from 1 to 255 become a single byte. Any other reference, such as "&#0;" or
            // "&#300;", disappears from the result.
            if (value >= 1 && value <= 255) {
                result += static_cast<char>(value);
            }
            i = semicolon + 1;
            continue;
        }
        // The two tables are paired by index, and the loop's bound of 5 must change with them.
        static const char* const kNames[] = {"&lt;", "&amp;", "&gt;", "&apos;", "&quot;"};
        static const char kCharacters[] = {'<', '&', '>', '\'', '"'};
        bool decoded = false;
        for (int k = 0; k < 5; ++k) {
            const int n = static_cast<int>(std::strlen(kNames[k]));
            // The length test rejects a name that crosses the end of the range even if the text
            // goes on to complete it.
            if (n <= end - i && t.compare(static_cast<std::size_t>(i), static_cast<std::size_t>(n),
                                          kNames[k]) == 0) {
                result += kCharacters[k];
                i += n;
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            result += '&';
            ++i;
        }
    }
    return result;
}

} // namespace reference
} // namespace varnotte
