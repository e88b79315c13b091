// The element index of CXmlDoc: one pass over the text builds one record per element start tag,
// in text order, and repairs damaged nesting as it goes.
//
// The pass visits the "<" bytes that start a character, found from the masks of xml_blocks.h.
// The usual tags, a name and ">" (or "/>"), it reads itself; every other node that begins with
// "<" it leaves to ScanNode; text between tags it never looks at, since the index ignores text.
#include "text/gbk.h"
#include "xml/xml_blocks.h"
#include "xml/xml_doc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace varnotte {

namespace {

// The "<" bytes of the text that start a character, in increasing order, a block at a time.
// Blocks follow one another, as the trail bytes of a block depend on the block before it; but
// where a tag reaches beyond its block, the next block starts where the tag ends: that is a
// character start, so no byte before it matters.
class CTagStarts {
  public:
    CTagStarts(const unsigned char* text, int size) : m_text(text), m_size(size) { Load(0, false); }

    // The first such "<", or the text's size.
    int First() { return Following(); }
    // The first such "<" at or after end, where the tag returned last ends (or the text's size):
    // the next tag is only known with the last one's end, so no "<" inside a tag is taken for
    // one.
    int After(int end) {
        m_tags &= m_tags - 1; // the tag returned last
        if (m_tags != 0 || end - m_base < kBlockBytes) {
            const int next = Following();
            if (next >= end) {
                return next;
            }
        }
        return Next(end);
    }

  private:
    // The first at or after i, a character start behind every "<" returned so far.
    int Next(int i) {
        const int offset = i - m_base;
        if (offset < kBlockBytes) {
            m_tags &= ~BlockBits{0} << offset;
        } else {
            if (i >= m_size) {
                return m_size;
            }
            Load(i, false);
        }
        return Following();
    }

    int Following() {
        while (m_tags == 0) {
            if (m_base + kBlockBytes >= m_size) {
                return m_size;
            }
            Load(m_base + kBlockBytes, m_carry);
        }
        return m_base + LowestBit(m_tags);
    }

    void Load(int base, bool carry) {
        const BlockMasks masks = base + kBlockBytes <= m_size
                                     ? ScanBlock(m_text + base)
                                     : ScanLastBlock(m_text + base, m_size - base);
        m_base = base;
        m_carry = carry;
        // Most blocks hold no double-byte character: then no byte of them is a trail byte.
        const BlockBits trails =
            masks.lead != 0 || m_carry ? TrailBytes(masks.lead, m_carry) : BlockBits{0};
        m_tags = masks.lessThan & ~trails;
    }
    // The text's last bytes, fewer than a block, as a block padded with zeros.
    static VARNOTTE_NOINLINE BlockMasks ScanLastBlock(const unsigned char* bytes, int count) {
        unsigned char last[kBlockBytes] = {};
        std::memcpy(last, bytes, static_cast<std::size_t>(count));
        return ScanBlock(last);
    }

    const unsigned char* m_text;
    int m_size;
    int m_base = 0;
    BlockBits m_tags = 0;
    bool m_carry = false;
};

// An element still open, or the bottom entry for the parent the pass fills (its name length -1
// matches no end tag's): its record, where its start tag starts (the name follows the "<"), the
// level of its children, and its first and last child so far, kept here so that an append need
// not follow the records' links.
struct OpenElement {
    int record;
    int start;
    int nameLength;
    int childLevel;
    int firstChild;
    int lastChild;
};

// The open elements, innermost last, above the bottom entry. The pass keeps a pointer to the
// innermost one; this class holds the room and the rare work.
class COpenElements {
  public:
    COpenElements(const char* text, int parent, int childLevel) : m_text(text) {
        m_inline[0] = OpenElement{parent, 0, -1, childLevel, 0, 0};
    }

    OpenElement* Bottom() { return m_entries; }
    // The first entry beyond the room.
    OpenElement* RoomEnd() { return m_entries + m_room; }
    bool IsCounting() const { return m_isCounting; }

    // Moves the entries to twice the room plus six; returns where the innermost one now is.
    OpenElement* Grow(OpenElement* innermost) {
        const std::ptrdiff_t count = innermost - m_entries + 1;
        const int room = 2 * m_room + 6;
        std::unique_ptr<OpenElement[]> entries(new OpenElement[static_cast<std::size_t>(room)]);
        std::copy(m_entries, m_entries + count, entries.get());
        m_heap = std::move(entries);
        m_entries = m_heap.get();
        m_room = room;
        return m_entries + count - 1;
    }

    // The innermost open element, from innermost outward, whose name the end tag's name matches
    // (NameMatches), or null. The innermost one with a name of the same length has been
    // compared already.
    OpenElement* FindOuter(OpenElement* innermost, int nameStart, int nameLength) {
        TagScanner endName(m_text, 0);
        endName.start = nameStart;
        endName.end = nameStart + nameLength - 1;
        if (innermost != m_entries && innermost->nameLength != nameLength &&
            Matches(*innermost, endName)) {
            return innermost;
        }
        if (!MayClose(innermost, nameStart, nameLength)) {
            return nullptr;
        }
        for (OpenElement* e = innermost - 1; e != m_entries; --e) {
            if (Matches(*e, endName)) {
                return e;
            }
        }
        return nullptr;
    }

    // Counts the names of entries from..to (inclusive) in or out, while counting.
    void Count(const OpenElement* from, const OpenElement* to, int delta) {
        for (const OpenElement* e = from; e <= to; ++e) {
            CountNames(*e, delta);
        }
    }

  private:
    bool Matches(const OpenElement& e, const TagScanner& endName) const {
        return NameMatches(endName, m_text + e.start + 1, e.nameLength);
    }

    // Whether an end tag of this name can close any open element. A damaged document can hold
    // end tags that close nothing under deep nesting, and comparing each with every open element
    // would make the pass quadratic. So the first end tag that is not the innermost element's
    // starts counting the names that end tags may match, and from then on one that matches
    // nothing costs a look-up.
    bool MayClose(const OpenElement* innermost, int nameStart, int nameLength) {
        if (!m_isCounting) {
            m_isCounting = true;
            Count(m_entries + 1, innermost, 1);
        }
        return m_openNames.count(
                   std::string_view(m_text + nameStart, static_cast<std::size_t>(nameLength))) != 0;
    }

    // An end tag matches an open element's name when it is the whole name, or the name up to a
    // character boundary where ' ', '=', '/', '[' or ']' follows (NameMatches): each of those
    // prefixes is counted.
    void CountNames(const OpenElement& e, int delta) {
        const char* name = m_text + e.start + 1;
        const int length = e.nameLength;
        auto count = [&](int size) {
            const std::string_view key(name, static_cast<std::size_t>(size));
            if ((m_openNames[key] += delta) == 0) {
                m_openNames.erase(key);
            }
        };
        count(length);
        for (int k = 0; k < length;) {
            if (IsByteOf(name[k], kPrefixEnd)) {
                count(k);
            }
            k += CharLengthWithin(name, length, k);
        }
    }

    const char* m_text;
    // Usual nesting needs no heap block.
    static constexpr int kInlineRoom = 32;
    OpenElement m_inline[kInlineRoom];
    std::unique_ptr<OpenElement[]> m_heap;
    OpenElement* m_entries = m_inline;
    int m_room = kInlineRoom;
    bool m_isCounting = false;
    std::unordered_map<std::string_view, int> m_openNames;
};

std::string Quoted(const char* text, int start, int length) {
    std::string quoted(1, '\'');
    quoted.append(text + start, static_cast<std::size_t>(length));
    quoted += '\'';
    return quoted;
}

std::string AtOffset(const std::string& what, int offset) {
    return what + " at offset " + std::to_string(offset);
}

// One tag as the pass reads it from its "<".
struct PassTag {
    int kind;       // NodeElement, NodeEndTag, or the kind of another node, which adds nothing
    int start;      // its "<"
    int end;        // just past it
    int nameLength; // element and end tag: its tag name's, which starts after "<" or "</"
    bool isEmpty;   // an empty-element tag
    int Length() const { return end - start; }
};

} // namespace

void CXmlDoc::SegmentDeleter::operator()(ElementRecord* records) const noexcept {
    std::free(records);
}

// realloc may extend the block in place instead of copying the records.
bool CXmlDoc::ResizeSegment(Segment& segment, int records) {
    void* resized =
        std::realloc(segment.get(), static_cast<std::size_t>(records) * sizeof(ElementRecord));
    if (resized == nullptr) {
        return false;
    }
    static_cast<void>(segment.release());
    segment.reset(static_cast<ElementRecord*>(resized));
    return true;
}

CXmlDoc::CXmlDoc() { SetText(nullptr); }

CXmlDoc::~CXmlDoc() = default;

int CXmlDoc::SegmentCapacity(int segment) const {
    if (m_recordCapacity == 0 || segment < 0) {
        return 0;
    }
    int last = (m_recordCapacity - 1) >> kSegmentShift;
    if (segment < last) {
        return kSegmentRecords;
    }
    return segment == last ? m_recordCapacity - kSegmentRecords * last : 0;
}

ElementRecord CXmlDoc::GetRecord(int record) const {
    if (!IsRecordInUse(record)) {
        return ElementRecord{};
    }
    return Record(record);
}

bool CXmlDoc::CheckDocument() const {
    if (m_recordCapacity == 0 || m_nextFree == 0) {
        return false;
    }
    const ElementRecord& document = Record(0);
    if ((document.flags & ElementRecord::kIllFormed) != 0 || document.firstChild == 0) {
        return false;
    }
    return Record(document.firstChild).nextSibling == 0;
}

bool CXmlDoc::GrowIndex(int recordCount) {
    const bool grown = ResizeIndex(recordCount);
    m_singleSegment =
        m_recordCapacity > 0 && m_recordCapacity <= kSegmentRecords ? m_segments[0].get() : nullptr;
    return grown;
}

bool CXmlDoc::ResizeIndex(int recordCount) {
    int n = recordCount;
    if (n == 0) {
        n = m_nextFree + m_nextFree / 2;
        if (n <= m_nextFree) {
            n = m_nextFree + 1;
        }
    }
    if (m_recordCapacity >= n) {
        return true;
    }
    const int currentLast = m_recordCapacity == 0 ? 0 : (m_recordCapacity - 1) >> kSegmentShift;
    int wantedLast = (n - 1) >> kSegmentShift;
    if (wantedLast > currentLast + 1) {
        // Never more than one new segment at a time: growth copies at most one segment.
        wantedLast = currentLast + 1;
        n = (currentLast + 2) * kSegmentRecords;
    }
    const int currentCount = SegmentCapacity(currentLast);

    if (wantedLast >= m_segmentTableCapacity) {
        int slots = 2 * wantedLast + 4;
        if (slots > kOwnSegmentSlots) {
            std::unique_ptr<Segment[]> table(new (std::nothrow) Segment[slots]);
            if (!table) {
                return false;
            }
            for (int i = 0; i < m_segmentTableCapacity; ++i) {
                table[i] = std::move(m_segments[i]);
            }
            m_segmentHeap = std::move(table);
            m_segments = m_segmentHeap.get();
        }
        m_segmentTableCapacity = slots;
    }
    if (wantedLast > currentLast && currentCount < kSegmentRecords) {
        if (!ResizeSegment(m_segments[currentLast], kSegmentRecords)) {
            return false;
        }
    }
    // The same last segment keeps its records; a new one starts empty.
    if (!ResizeSegment(m_segments[wantedLast], n - kSegmentRecords * wantedLast)) {
        if (wantedLast > currentLast) {
            m_recordCapacity = kSegmentRecords * wantedLast; // the full segment above stays
        }
        return false;
    }
    m_recordCapacity = n;
    return true;
}

bool CXmlDoc::Reindex() {
    const std::string errorOnEntry = m_errorText;
    m_parentPos = m_currentPos = m_childPos = 0;
    m_nextFree = 1;
    GrowIndex(static_cast<int>(m_text.size() / 64) + 8);
    if (m_recordCapacity == 0) {
        m_nextFree = 0;
        m_errorText = "Out of memory";
    } else {
        Record(0) = ElementRecord{};
        if (m_text.empty()) {
            m_errorText = "Empty document";
        } else {
            const int root = ParseChildren();
            ElementRecord& document = Record(0);
            document.length = static_cast<std::uint32_t>(m_text.size());
            if (root == 0) {
                m_errorText = "No root element";
            } else {
                document.firstChild = root;
                if (Record(root).nextSibling != 0) {
                    m_errorText = "Root element has sibling";
                }
            }
        }
    }
    m_parentPos = m_currentPos = m_childPos = 0;
    if (!errorOnEntry.empty()) {
        m_errorText = m_errorText.empty() ? errorOnEntry : errorOnEntry + ", " + m_errorText;
    }
    return CheckDocument();
}

// The pass over the text that builds the index: the tag starts come from the block scan, each
// tag is read, and a start tag is appended, an end tag closes its element (and the open ones
// inside it as not ended), a fault is noted; at the end every element still open is closed as
// not ended. Text between tags it never looks at, since the index ignores text.
class CXmlDoc::CIndexPass {
  public:
    explicit CIndexPass(CXmlDoc& doc)
        : m_doc(doc), m_text(doc.m_text.c_str()),
          m_bytes(reinterpret_cast<const unsigned char*>(m_text)),
          m_size(static_cast<int>(doc.m_text.size())), m_open(m_text, 0, doc.Record(0).Level()),
          m_firstFree(doc.m_nextFree), m_scanner(m_text, m_size) {}

    // Builds the records; returns the first made (the root), or 0 when there is none.
    int Run() {
        Cursor at{m_open.Bottom(), m_open.RoomEnd(), m_firstFree, m_doc.m_recordCapacity};
        // A local, as the cursor: the next tag start waits for no store to memory.
        CTagStarts tagStarts(m_bytes, m_size);
        for (int i = tagStarts.First(); i < m_size;) {
            const PassTag tag = ReadTag(i);
            i = tagStarts.After(tag.end);
            if (tag.kind == NodeElement) {
                const int d = AppendStart(at, tag);
                if (d == 0 || tag.isEmpty) {
                    continue;
                }
                // An element that holds text alone is closed by its own end tag at once.
                const int ownEnd = OwnEndTagEnd(tag, i);
                if (ownEnd != 0) {
                    CloseTextOnly(d, tag, i, ownEnd);
                    i = tagStarts.After(ownEnd);
                } else {
                    Open(at, OpenElement{d, tag.start, tag.nameLength, at.innermost->childLevel + 1,
                                         0, 0});
                }
            } else if (tag.kind == NodeEndTag) {
                CloseByEndTag(at, tag);
            } else if (tag.kind == NodeFault) {
                NoteFault(at.innermost->record, m_node.text);
            }
        }
        m_doc.m_nextFree = at.nextFree;
        CloseNotEnded(m_open.Bottom() + 1, at.innermost, EndTagName{-1, 0, 0});
        return at.nextFree > m_firstFree ? m_firstFree : 0;
    }

  private:
    // What every tag moves. It lives in a local of Run and is handed to the steps, so that it
    // stays in registers: as a member it would be read again after every store to a record.
    struct Cursor {
        OpenElement* innermost; // the bottom entry while no element is open
        OpenElement* roomEnd;
        // Records are made one after another; nextFree goes back to the document before
        // anything else reads it (GrowIndex, and the end of the pass).
        int nextFree;
        int capacity;
    };

    // Reads the tag whose "<" is at i. Most tags end where their name does, at ">" or at "/>"
    // that makes an empty element, and are read here from the name kernel's stops; every other
    // tag (attributes, white space before the ">", no ">" at all, not an element's) the
    // tokenizer reads.
    PassTag ReadTag(int i) {
        const unsigned char* t = m_bytes;
        const bool isEndTag = t[i + 1] == '/';
        if (!isEndTag && !IsByteOf(t[i + 1], kNameStart)) {
            return t[i + 1] == '?' ? ReadPlainInstruction(i) : Scanned(i, 0);
        }
        const int nameStart = isEndTag ? i + 2 : i + 1;
        bool isGreater = false;
        const int nameEnd = NameEnd(nameStart, isGreater);
        const int nameLength = nameEnd - nameStart;
        const int kind = isEndTag ? NodeEndTag : NodeElement;
        if (isGreater) {
            return PassTag{kind, i, nameEnd + 1, nameLength, false};
        }
        if (!isEndTag && t[nameEnd] == '/' && t[nameEnd + 1] == '>') {
            return PassTag{kind, i, nameEnd + 2, nameLength, true};
        }
        if (!isEndTag && IsByteOf(t[nameEnd], kSpace)) {
            return ReadPlainAttributes(i, nameEnd, nameLength);
        }
        return Scanned(i, nameLength);
    }

    // Reads the processing instruction at i (the XML declaration) when it is of single-byte
    // characters: it ends at the first ">" behind a "?", as the tokenizer ends it, whose rule
    // also counts the "?" of "<?" where the offset of that ">" is above 2. Anything else the
    // tokenizer reads.
    PassTag ReadPlainInstruction(int i) {
        const unsigned char* t = m_bytes;
        for (int j = i + 2;; ++j) {
            if (t[j] == 0 || t[j] >= 0x80) {
                return Scanned(i, 0);
            }
            if (t[j] == '>' && t[j - 1] == '?' && j > 2) {
                return PassTag{NodeProcessingInstruction, i, j + 1, 0, false};
            }
        }
    }

    // Reads the start tag at i whose name ends at white space (nameEnd) when its attributes are
    // plain, as invoices write them (<fyxm count="3">): each behind white space, a name of the
    // class kPlainAttributeName, "=", a quoted value of single-byte characters; then ">" or
    // "/>", white space before them allowed. None of those bytes is special to the tokenizer
    // but the quotes and the end, so the tag ends where it would end it; anything else it reads.
    PassTag ReadPlainAttributes(int i, int nameEnd, int nameLength) {
        const unsigned char* t = m_bytes;
        int j = nameEnd;
        while (IsByteOf(t[j], kSpace)) {
            do {
                ++j;
            } while (IsByteOf(t[j], kSpace));
            if (!IsByteOf(t[j], kPlainAttributeName)) {
                break; // the end after white space, or a tag the tokenizer reads
            }
            do {
                ++j;
            } while (IsByteOf(t[j], kPlainAttributeName));
            if (t[j] != '=' || (t[j + 1] != '"' && t[j + 1] != '\'')) {
                return Scanned(i, nameLength);
            }
            const unsigned char quote = t[j + 1];
            j += 2;
            while (t[j] != quote) {
                if (t[j] == 0 || t[j] >= 0x80) {
                    return Scanned(i, nameLength); // cut, or a double-byte character
                }
                ++j;
            }
            ++j;
        }
        // Behind white space or a closing quote: "/" before ">" makes an empty element.
        if (t[j] == '>') {
            return PassTag{NodeElement, i, j + 1, nameLength, false};
        }
        if (t[j] == '/' && t[j + 1] == '>') {
            return PassTag{NodeElement, i, j + 2, nameLength, true};
        }
        return Scanned(i, nameLength);
    }

    // The tag at i as the tokenizer reads it.
    PassTag Scanned(int i, int nameLength) {
        m_scanner.next = i;
        const int kind = ScanNode(m_scanner, m_node);
        return PassTag{kind, i, m_scanner.next, nameLength, m_node.isEmpty};
    }

    // Where the tag name from j ends; isGreater tells whether a ">" ends it.
    VARNOTTE_ALWAYS_INLINE int NameEnd(int j, bool& isGreater) const {
        while (true) {
            // The text's terminating zero is readable too.
            j += NameStop(m_bytes + j, m_size + 1 - j, isGreater);
            if (isGreater || IsByteOf(m_bytes[j], kTagNameEnd)) {
                return j;
            }
            j += CharLength(m_text, j); // a control or double-byte character
        }
    }

    // A start tag makes the next record, the last child of the innermost open element; returns
    // it, or 0 when the tag makes none.
    int AppendStart(Cursor& at, const PassTag& tag) {
        OpenElement* const innermost = at.innermost;
        const int level = innermost->childLevel;
        const int length = tag.Length();
        // Tags beyond what the record's words hold are faults that make no record.
        if (length > ElementRecord::kMaxStartTagLength) {
            NoteFault(at.innermost->record, AtOffset("Element tag", tag.start) + " too long");
            return 0;
        }
        if (level > ElementRecord::kMaxLevel) {
            NoteFault(at.innermost->record, AtOffset("Element", tag.start) + " nested too deep");
            return 0;
        }
        if (at.nextFree == at.capacity) {
            at.capacity = Grow(at.nextFree, innermost->record, tag.start);
            if (at.nextFree == at.capacity) {
                return 0;
            }
        }
        const int d = at.nextFree++;
        const int p = innermost->record;
        // d's previous sibling is the last child so far; a first child's names the last child.
        int previous = innermost->lastChild;
        std::uint32_t flags = static_cast<std::uint32_t>(level);
        if (innermost->firstChild == 0) {
            m_doc.Record(p).firstChild = d;
            previous = d;
            flags |= ElementRecord::kFirstChild;
            innermost->firstChild = d;
        } else {
            m_doc.Record(previous).nextSibling = d;
            m_doc.Record(innermost->firstChild).prevSibling = d;
        }
        innermost->lastChild = d;
        ElementRecord& record = m_doc.Record(d);
        record.start = static_cast<std::uint32_t>(tag.start);
        record.length = static_cast<std::uint32_t>(length);
        record.SetTagLengths(length, 0);
        record.flags = flags;
        record.parent = p;
        record.firstChild = 0;
        record.nextSibling = 0;
        record.prevSibling = previous;
        return d;
    }

    // Where the element's own end tag "</name>" ends when it is the next tag, the element
    // holding text alone; else 0.
    int OwnEndTagEnd(const PassTag& tag, int next) const {
        const int nameLength = tag.nameLength;
        const int end = next + nameLength + 3;
        if (m_bytes[next] != '<' || m_bytes[next + 1] != '/' || end > m_size ||
            end - next > ElementRecord::kMaxEndTagLength || m_bytes[end - 1] != '>') {
            return 0;
        }
        return SameBytes(m_bytes + tag.start + 1, m_bytes + next + 2, nameLength,
                         m_size + 1 - (next + 2))
                   ? end
                   : 0;
    }

    // Closes the element d that holds text alone at its own end tag, from endTagStart to end: the
    // record that opening it and closing it by that end tag would leave.
    void CloseTextOnly(int d, const PassTag& tag, int endTagStart, int end) {
        ElementRecord& record = m_doc.Record(d);
        record.length = static_cast<std::uint32_t>(end - tag.start);
        record.SetTagLengths(tag.Length(), end - endTagStart);
    }

    // Makes room for more records than nextFree; returns the capacity, still nextFree (the
    // fault noted) when memory is short.
    VARNOTTE_NOINLINE int Grow(int nextFree, int innermost, int tagStart) {
        m_doc.m_nextFree = nextFree;
        if (!m_doc.GrowIndex(0)) {
            NoteFault(innermost, AtOffset("Out of memory", tagStart));
        }
        return m_doc.m_recordCapacity;
    }

    // Pushes an element on the open ones, making room when there is none.
    void Open(Cursor& at, const OpenElement& element) {
        if (++at.innermost == at.roomEnd) {
            at.innermost = m_open.Grow(at.innermost - 1) + 1;
            at.roomEnd = m_open.RoomEnd();
        }
        *at.innermost = element;
        if (m_open.IsCounting()) {
            m_open.Count(at.innermost, at.innermost, 1);
        }
    }

    // An end tag closes the innermost open element of its name.
    void CloseByEndTag(Cursor& at, const PassTag& tag) {
        OpenElement* const innermost = at.innermost;
        const int length = tag.Length();
        if (length > ElementRecord::kMaxEndTagLength) {
            NoteFault(at.innermost->record, AtOffset("Element end tag", tag.start) + " too long");
            return;
        }
        const int nameStart = tag.start + 2;
        OpenElement* found = innermost;
        // Names of one length match byte for byte. The element's name lies before the end tag's,
        // so what is readable from the latter (with the terminating zero) is from both.
        if (innermost->nameLength != tag.nameLength ||
            !SameBytes(m_bytes + innermost->start + 1, m_bytes + nameStart, tag.nameLength,
                       m_size + 1 - nameStart)) {
            found = m_open.FindOuter(innermost, nameStart, tag.nameLength);
            if (found == nullptr) {
                NoteFault(at.innermost->record,
                          AtOffset("No start tag for end tag " +
                                       Quoted(m_text, nameStart, tag.nameLength),
                                   tag.start));
                return;
            }
        }
        ElementRecord& matched = m_doc.Record(found->record);
        matched.length = static_cast<std::uint32_t>(tag.end) - matched.start;
        matched.SetTagLengths(matched.StartTagLength(), length);
        if (found != innermost) {
            CloseNotEnded(found + 1, innermost, EndTagName{tag.start, nameStart, tag.nameLength});
        }
        if (m_open.IsCounting()) {
            m_open.Count(found, found, -1);
        }
        at.innermost = found - 1;
    }

    // The "<" and the name of the end tag that closes an element around elements not ended;
    // start -1 at the end of the text. By value, so that the tag stays in registers.
    struct EndTagName {
        int start;
        int nameStart;
        int nameLength;
    };

    // Closes the open elements from `from` to `last`, the innermost, as not ended, innermost
    // first, at endTag. Their children move up behind them, in order, to the element that stays
    // open; each record moves at most once however deep the nesting, since every child of the run
    // of closed elements gets its final parent at once.
    VARNOTTE_NOINLINE void CloseNotEnded(OpenElement* from, OpenElement* last, EndTagName endTag) {
        if (last < from) {
            return;
        }
        OpenElement& staysEntry = from[-1];
        const int stays = staysEntry.record;
        // The closed elements' children follow the outermost of them: the last of all is the
        // innermost element's last child, or that element itself.
        staysEntry.lastChild = last->lastChild != 0 ? last->lastChild : last->record;
        m_doc.Record(0).flags |= ElementRecord::kIllFormed;
        std::string& errorText = m_doc.m_errorText;
        if (errorText.empty()) {
            // Only the first fault is kept: it names the innermost element closed.
            const std::string name = Quoted(m_text, last->start + 1, last->nameLength);
            if (endTag.start >= 0) {
                errorText =
                    AtOffset("End tag " + Quoted(m_text, endTag.nameStart, endTag.nameLength),
                             endTag.start + 1) +
                    " does not match " + AtOffset("start tag " + name, last->start);
            } else {
                errorText = AtOffset("Element " + name, last->start) + " not ended";
            }
        }
        bool faultInside = false;
        for (OpenElement* entry = last; entry >= from; --entry) {
            const int e = entry->record;
            ElementRecord& element = m_doc.Record(e);
            element.SetTagLengths(element.StartTagLength(), 0);
            element.flags |= ElementRecord::kNotEnded;
            element.length = static_cast<std::uint32_t>(element.StartTagLength());
            if ((element.flags & ElementRecord::kFaultInside) != 0) {
                faultInside = true;
                element.flags &= ~ElementRecord::kFaultInside;
            }
            const int first = element.firstChild;
            if (first == 0) {
                continue;
            }
            // The last child is the next element inward, whose own children moved already.
            const int lastChild = entry < last ? entry[1].record : 0;
            element.nextSibling = first;
            element.firstChild = 0;
            m_doc.Record(first).prevSibling = e;
            for (int c = first; c != 0;) {
                ElementRecord& child = m_doc.Record(c);
                child.parent = stays;
                if (c == lastChild) {
                    break;
                }
                c = child.nextSibling;
            }
        }
        if (faultInside) {
            m_doc.Record(stays).flags |= ElementRecord::kFaultInside;
        }
        if (m_open.IsCounting()) {
            m_open.Count(from, last, -1);
        }
    }

    // A fault marks the document ill-formed and the innermost open element as holding a fault;
    // only the first one's message is kept.
    VARNOTTE_NOINLINE void NoteFault(int innermost, const std::string& message) {
        m_doc.Record(0).flags |= ElementRecord::kIllFormed;
        m_doc.Record(innermost).flags |= ElementRecord::kFaultInside;
        if (m_doc.m_errorText.empty()) {
            m_doc.m_errorText = message;
        }
    }

    CXmlDoc& m_doc;
    const char* const m_text;
    const unsigned char* const m_bytes;
    const int m_size;
    COpenElements m_open;
    const int m_firstFree; // the first record the pass makes
    TagScanner m_scanner;  // for the tags that the tokenizer reads
    ScannedNode m_node;
};

int CXmlDoc::ParseChildren() {
    m_errorText.clear();
    return CIndexPass(*this).Run();
}

} // namespace varnotte
