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

constexpr int kSegmentShift = 16;

// The "<" bytes of the text that start a character, in increasing order, a block at a time.
// Blocks follow one another, as the trail bytes of a block depend on the block before it; but
// where a tag reaches beyond its block, the next block starts where the tag ends: that is a
// character start, so no byte before it matters.
class CTagStarts {
  public:
    CTagStarts(const unsigned char* text, int size) : m_text(text), m_size(size) { Load(0, false); }

    // The first such "<", or the text's size.
    int First() { return Following(); }
    // The one after the last returned. It does not wait for the end of the tag just read, so
    // that the next tag's work can begin while the last one's is still under way; a "<" inside
    // that tag is then skipped with Next.
    int Pop() {
        m_tags &= m_tags - 1;
        return Following();
    }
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

  private:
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
        m_tags = masks.lessThan & ~TrailBytes(masks.lead, m_carry);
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

// Where the tag name from j ends, by ScanNode's rule; isGreater tells whether a ">" ends it.
VARNOTTE_ALWAYS_INLINE inline int NameEnd(const unsigned char* t, int size, int j,
                                          bool& isGreater) {
    while (true) {
        // The text's terminating zero is readable too.
        j += NameStop(t + j, size + 1 - j, isGreater);
        if (isGreater || IsByteOf(t[j], kTagNameEnd)) {
            return j;
        }
        j += CharLength(reinterpret_cast<const char*>(t), j); // a control or double-byte character
    }
}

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
    // end tags that close nothing under deep nesting; comparing each with every open element
    // made the pass quadratic (a 1 MB document took seconds, a 4 MB one minutes). So the first
    // end tag that is not the innermost element's starts counting the names that end tags may
    // match, and from then on one that matches nothing costs a look-up.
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
            TagScanner scanner(m_text.c_str(), static_cast<int>(m_text.size()));
            int root = ParseChildren(0, scanner);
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

int CXmlDoc::ParseChildren(int parent, TagScanner& scanner) {
    scanner.next = 0;
    m_errorText.clear();
    const char* const text = scanner.text;
    const auto* const t = reinterpret_cast<const unsigned char*>(text);
    const int size = scanner.size;
    // Records are created one after another from here: the first is the first child made.
    const int firstFree = m_nextFree;
    COpenElements open(text, parent, Record(parent).Level());

    // The pass's hot state lives in locals, since a store to a record may alias a member of the
    // same word type and the members would be read again after each one. nextFree goes back to
    // m_nextFree before anything else reads it (GrowIndex, and the end of the pass).
    int nextFree = m_nextFree;
    int capacity = m_recordCapacity;
    OpenElement* innermost = open.Bottom();
    OpenElement* roomEnd = open.RoomEnd();
    // The first segment, while every record lies in it: Record(n) with one load.
    ElementRecord* single = m_singleSegment != nullptr ? m_segments[0].get() : nullptr;
    auto recordAt = [&single, this](int n) -> ElementRecord& {
        return single != nullptr ? single[n] : Record(n);
    };

    // The rare work is kept out of the loop, so that its state stays in registers.
    auto noteFault = [this](int current, const std::string& message) VARNOTTE_NOINLINE {
        Record(0).flags |= ElementRecord::kIllFormed;
        Record(current).flags |= ElementRecord::kFaultInside;
        if (m_errorText.empty()) {
            m_errorText = message;
        }
    };

    // Closes the open elements from `from` to the innermost as not ended, innermost first.
    // Their children move up behind them, in order, to the element that stays open; each record
    // moves at most once however deep the nesting, since every child of the run of closed
    // elements gets its final parent at once. endNameStart is -1 at the end of the text.
    auto closeNotEnded = [this, text, &open](OpenElement* from, OpenElement* last, int endTagStart,
                                             int endNameStart,
                                             int endNameLength) VARNOTTE_NOINLINE {
        if (last < from) {
            return;
        }
        OpenElement& staysEntry = from[-1];
        const int stays = staysEntry.record;
        // The closed elements' children follow the outermost of them: the last of all is the
        // innermost element's last child, or that element itself.
        staysEntry.lastChild = last->lastChild != 0 ? last->lastChild : last->record;
        Record(0).flags |= ElementRecord::kIllFormed;
        if (m_errorText.empty()) {
            // Only the first fault is kept: it names the innermost element closed.
            const std::string name = Quoted(text, last->start + 1, last->nameLength);
            if (endNameStart >= 0) {
                m_errorText = AtOffset("End tag " + Quoted(text, endNameStart, endNameLength),
                                       endTagStart + 1) +
                              " does not match " + AtOffset("start tag " + name, last->start);
            } else {
                m_errorText = AtOffset("Element " + name, last->start) + " not ended";
            }
        }
        bool faultInside = false;
        for (OpenElement* entry = last; entry >= from; --entry) {
            const int e = entry->record;
            ElementRecord& element = Record(e);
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
            Record(first).prevSibling = e;
            for (int c = first; c != 0;) {
                ElementRecord& child = Record(c);
                child.parent = stays;
                if (c == lastChild) {
                    break;
                }
                c = child.nextSibling;
            }
        }
        if (faultInside) {
            Record(stays).flags |= ElementRecord::kFaultInside;
        }
        if (open.IsCounting()) {
            open.Count(from, last, -1);
        }
    };

    CTagStarts tagStarts(t, size);
    ScannedNode node;
    for (int next = tagStarts.First(); next < size;) {
        const int i = next;
        const bool isEndTag = t[i + 1] == '/';
        if (!isEndTag && !IsByteOf(t[i + 1], kNameStart)) {
            // Comments, processing instructions, CDATA sections and declarations add nothing;
            // faulty and unterminated tags are reported.
            scanner.next = i;
            if (ScanNode(scanner, node) == NodeFault) {
                noteFault(innermost->record, node.text);
            }
            next = tagStarts.Next(scanner.next);
            continue;
        }
        // Most tags end where their name does: at ">", or "/>" that makes an empty element.
        // Any other tag (attributes, white space before the ">", no ">" at all) the tokenizer
        // reads.
        const int nameStart = isEndTag ? i + 2 : i + 1;
        bool isGreater = false;
        const int nameEnd = NameEnd(t, size, nameStart, isGreater);
        const int nameLength = nameEnd - nameStart;
        int end = nameEnd + 1;
        bool isEmpty = false;
        if (!isGreater) {
            if (!isEndTag && t[nameEnd] == '/' && t[nameEnd + 1] == '>') {
                end = nameEnd + 2;
                isEmpty = true;
            } else {
                scanner.next = i;
                if (ScanNode(scanner, node) == NodeFault) {
                    noteFault(innermost->record, node.text);
                    next = tagStarts.Next(scanner.next);
                    continue;
                }
                end = scanner.next;
                isEmpty = node.isEmpty;
            }
        }
        const int length = end - i;
        next = tagStarts.Pop();
        if (next < end) {
            next = tagStarts.Next(end);
        }

        if (isEndTag) {
            // An end tag closes the innermost open element of its name.
            if (length > ElementRecord::kMaxEndTagLength) {
                noteFault(innermost->record, AtOffset("Element end tag", i) + " too long");
                continue;
            }
            OpenElement* found = innermost;
            // Names of one length match byte for byte. The element's name lies before the end
            // tag's, so what is readable from the latter (with the terminating zero) is from
            // both.
            if (innermost->nameLength != nameLength ||
                !SameBytes(t + innermost->start + 1, t + nameStart, nameLength,
                           size + 1 - nameStart)) {
                found = open.FindOuter(innermost, nameStart, nameLength);
                if (found == nullptr) {
                    noteFault(innermost->record, AtOffset("No start tag for end tag " +
                                                              Quoted(text, nameStart, nameLength),
                                                          i));
                    continue;
                }
            }
            ElementRecord& matched = recordAt(found->record);
            matched.length = static_cast<std::uint32_t>(end) - matched.start;
            matched.SetTagLengths(matched.StartTagLength(), length);
            if (found != innermost) {
                closeNotEnded(found + 1, innermost, i, nameStart, nameLength);
            }
            if (open.IsCounting()) {
                open.Count(found, found, -1);
            }
            innermost = found - 1;
            continue;
        }

        // A start tag makes the next record, the last child of the innermost open element.
        const int level = innermost->childLevel;
        // Tags beyond what the record's words hold are faults that make no record.
        if (length > ElementRecord::kMaxStartTagLength) {
            noteFault(innermost->record, AtOffset("Element tag", i) + " too long");
            continue;
        }
        if (level > ElementRecord::kMaxLevel) {
            noteFault(innermost->record, AtOffset("Element", i) + " nested too deep");
            continue;
        }
        if (nextFree == capacity) {
            m_nextFree = nextFree;
            const bool grown = GrowIndex(0);
            capacity = m_recordCapacity;
            single = m_singleSegment != nullptr ? m_segments[0].get() : nullptr;
            if (!grown) {
                noteFault(innermost->record, AtOffset("Out of memory", i));
                continue;
            }
        }
        const int d = nextFree++;
        const int p = innermost->record;
        // d's previous sibling is the last child so far; a first child's names the last child.
        int previous = innermost->lastChild;
        std::uint32_t flags = static_cast<std::uint32_t>(level);
        if (innermost->firstChild == 0) {
            recordAt(p).firstChild = d;
            previous = d;
            flags |= ElementRecord::kFirstChild;
            innermost->firstChild = d;
        } else {
            recordAt(previous).nextSibling = d;
            recordAt(innermost->firstChild).prevSibling = d;
        }
        innermost->lastChild = d;
        ElementRecord& record = recordAt(d);
        record.start = static_cast<std::uint32_t>(i);
        record.length = static_cast<std::uint32_t>(length);
        record.SetTagLengths(length, 0);
        record.flags = flags;
        record.parent = p;
        record.firstChild = 0;
        record.nextSibling = 0;
        record.prevSibling = previous;
        if (!isEmpty) {
            if (++innermost == roomEnd) {
                innermost = open.Grow(innermost - 1) + 1;
                roomEnd = open.RoomEnd();
            }
            *innermost = OpenElement{d, i, nameLength, level + 1, 0, 0};
            if (open.IsCounting()) {
                open.Count(innermost, innermost, 1);
            }
        }
    }
    m_nextFree = nextFree;
    closeNotEnded(open.Bottom() + 1, innermost, -1, -1, 0);
    return m_nextFree > firstFree ? firstFree : 0;
}

} // namespace varnotte
