// The element index of CXmlDoc: one pass over the text builds one record per element start tag,
// in text order, and repairs damaged nesting as it goes.
//
// The pass visits the "<" bytes that start a character, found from the masks of xml_blocks.h.
// Element start tags and end tags it reads itself (ReadTag); every other node that begins with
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

// The "<" bytes of the text that start a character, in increasing order, one 64-byte block at a
// time. Blocks are read in order from the first, as the trail bytes of a block depend on the
// block before it.
class CTagStarts {
  public:
    CTagStarts(const unsigned char* text, int size) : m_text(text), m_size(size) { Load(0); }

    // The first such "<" at or after i (a character start beyond the last one returned), or the
    // text's size.
    int Next(int i) {
        while (true) {
            const int offset = i - m_base;
            if (offset < 64) {
                const std::uint64_t rest =
                    offset > 0 ? m_tags & (~std::uint64_t{0} << offset) : m_tags;
                if (rest != 0) {
                    return m_base + LowestBit(rest);
                }
            }
            if (m_base + 64 >= m_size) {
                return m_size;
            }
            Load(m_base + 64);
        }
    }

  private:
    void Load(int base) {
        BlockMasks masks;
        if (base + 64 <= m_size) {
            masks = ScanBlock(m_text + base);
        } else {
            unsigned char last[64] = {};
            std::memcpy(last, m_text + base, static_cast<std::size_t>(m_size - base));
            masks = ScanBlock(last);
        }
        m_base = base;
        m_tags = masks.lessThan & ~TrailBytes(masks.lead, m_carry);
    }

    const unsigned char* m_text;
    int m_size;
    int m_base = 0;
    std::uint64_t m_tags = 0;
    bool m_carry = false;
};

// An element start tag or an end tag, read in full.
struct Tag {
    int end; // behind its ">"
    int nameStart;
    int nameLength;
    bool isEndTag;
    bool isEmpty;
};

struct ByteClasses {
    bool nameStart[256];
    bool endsName[256]; // with the text's terminating zero
    constexpr ByteClasses() : nameStart(), endsName() {
        for (int c = 0; c < 256; ++c) {
            nameStart[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                           c == ':' || c >= 0x80;
            endsName[c] =
                c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>';
        }
    }
};
constexpr ByteClasses kBytes;

// Reads the node at i (a "<") when it is an element start tag or an end tag that ends within the
// text, by ScanNode's rules for those two kinds; false for any other node, which ScanNode reads.
bool ReadTag(const char* text, int size, int i, Tag& tag) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    if (t[i + 1] == '/') {
        tag.isEndTag = true;
        tag.nameStart = i + 2;
    } else if (kBytes.nameStart[t[i + 1]]) {
        tag.isEndTag = false;
        tag.nameStart = i + 1;
    } else {
        return false;
    }
    int j = tag.nameStart;
    bool isGreater = false;
    while (true) {
        // The text's terminating zero is readable too.
        j += NameStop(t + j, size + 1 - j, isGreater);
        if (isGreater || kBytes.endsName[t[j]]) {
            break;
        }
        if (j <= size) {
            j += CharLength(text, j); // a control byte or a double-byte character
        }
    }
    const int nameEnd = j;
    tag.nameLength = nameEnd - tag.nameStart;
    // Most tags end where their name does: at ">", or "/>" that makes an empty element.
    if (isGreater || t[j] == '>') {
        tag.isEmpty = false;
        tag.end = j + 1;
        return true;
    }
    if (!tag.isEndTag && t[j] == '/' && t[j + 1] == '>') {
        tag.isEmpty = true;
        tag.end = j + 2;
        return true;
    }
    // Only a start tag follows quotes, and only those that open a value after "=", so that a
    // ">" inside the value does not end it.
    bool inQuote = false;
    unsigned char quote = 0;
    bool valueExpected = false;
    int previous = -1; // the last two characters: byte value, -1 for a double-byte one
    int beforePrevious = -1;
    int previousAt = -1;
    while (true) {
        const unsigned char c = t[j];
        if (c == 0) {
            return false; // ScanNode reports it unterminated
        }
        if (inQuote) {
            inQuote = c != quote;
        } else if (c == '>') {
            break;
        } else if (!tag.isEndTag) {
            if (valueExpected) {
                if (c == '"' || c == '\'') {
                    inQuote = true;
                    quote = c;
                    valueExpected = false;
                } else if (!IsXmlSpace(c)) {
                    valueExpected = false;
                }
            } else if (c == '=') {
                valueExpected = true;
            }
        }
        const int length = CharLength(text, j);
        beforePrevious = previous;
        previous = length == 2 ? -1 : c;
        previousAt = j;
        j += length;
    }
    // "/>" makes an empty element after white space, a quote or directly after the name.
    tag.isEmpty = !tag.isEndTag && previous == '/' &&
                  (previousAt == nameEnd || beforePrevious == ' ' || beforePrevious == '\t' ||
                   beforePrevious == '\n' || beforePrevious == '\r' || beforePrevious == '\'' ||
                   beforePrevious == '"');
    tag.end = j + 1;
    return true;
}

// The open elements, innermost last, above a bottom entry for the parent the pass fills.
class OpenTagStack {
  public:
    struct Entry {
        int record;
        int start; // offset of the "<"; the name starts behind it
        int nameLength;
        // The element's first and last child so far, as its records say, kept here so that an
        // append need not follow the links to them.
        int firstChild;
        int lastChild;
    };

    OpenTagStack(const char* text, int parent) : m_text(text) {
        m_entries[0] = Entry{parent, 0, 0, 0, 0};
        m_count = 1;
    }

    int Count() const { return m_count; }
    Entry& At(int index) { return m_entries[index]; }
    Entry& Top() { return m_entries[m_count - 1]; }

    void Push(int record, int start, int nameLength) {
        if (m_count == m_room) {
            Grow();
        }
        m_entries[m_count++] = Entry{record, start, nameLength, 0, 0};
        if (m_isNamed) {
            CountNames(m_entries[m_count - 1], 1);
        }
    }
    void DropTo(int count) {
        for (int i = count; m_isNamed && i < m_count; ++i) {
            CountNames(m_entries[i], -1);
        }
        m_count = count;
    }

    // The index of the innermost open element whose name the end tag's name (the scanner's
    // range) matches, or 0 when there is none.
    int Find(const TagScanner& endName) {
        int index = m_count - 1;
        if (index > 0 && Matches(index, endName)) {
            return index; // the usual case
        }
        if (!MayClose(endName.start, endName.end - endName.start + 1)) {
            return 0;
        }
        for (; index > 0; --index) {
            if (Matches(index, endName)) {
                return index;
            }
        }
        return 0;
    }

  private:
    inline __attribute__((always_inline)) bool Matches(int index, const TagScanner& endName) const {
        const Entry& entry = m_entries[index];
        const int length = endName.end - endName.start + 1;
        if (entry.nameLength == length) {
            // Names of one length match byte for byte. The element's name lies before the end
            // tag's, so what is readable from the latter (with the terminating zero) is from both.
            const auto* text = reinterpret_cast<const unsigned char*>(m_text);
            return SameBytes(text + entry.start + 1, text + endName.start, length,
                             endName.size + 1 - endName.start);
        }
        return PrefixMatches(entry, endName);
    }
    // Kept out of line: the pass's loop stays small for the usual end tag above.
    __attribute__((noinline)) bool PrefixMatches(const Entry& entry,
                                                 const TagScanner& endName) const {
        return NameMatches(endName, m_text + entry.start + 1, entry.nameLength);
    }

    // Whether an end tag of this name can close any open element. A damaged document can hold
    // end tags that close nothing under deep nesting; comparing each with every open element
    // made the pass quadratic (a 1 MB document took seconds, a 4 MB one minutes). So the first end
    // tag that is not the innermost element's starts counting the names that end tags may match,
    // and from then on one that matches nothing costs a look-up.
    bool MayClose(int nameStart, int nameLength) {
        if (!m_isNamed) {
            m_isNamed = true;
            for (int i = 1; i < m_count; ++i) {
                CountNames(m_entries[i], 1);
            }
        }
        return m_openNames.count(
                   std::string_view(m_text + nameStart, static_cast<std::size_t>(nameLength))) != 0;
    }

    // An end tag matches an open element's name when it is the whole name, or the name up to a
    // character boundary where ' ', '=', '/', '[' or ']' follows (NameMatches): each of those
    // prefixes is counted.
    void CountNames(const Entry& entry, int delta) {
        const char* name = m_text + entry.start + 1;
        const int length = entry.nameLength;
        auto count = [&](int size) {
            const std::string_view key(name, static_cast<std::size_t>(size));
            if ((m_openNames[key] += delta) == 0) {
                m_openNames.erase(key);
            }
        };
        count(length);
        for (int k = 0; k < length;) {
            const char c = name[k];
            if (c == ' ' || c == '=' || c == '/' || c == '[' || c == ']') {
                count(k);
            }
            k += IsGbkLeadByte(static_cast<unsigned char>(c)) && k + 1 < length ? 2 : 1;
        }
    }

    void Grow() {
        int room = 2 * m_room + 6;
        std::unique_ptr<Entry[]> entries(new Entry[room]);
        std::copy(m_entries, m_entries + m_count, entries.get());
        m_heap = std::move(entries);
        m_entries = m_heap.get();
        m_room = room;
    }

    const char* m_text;
    // Usual nesting needs no heap block.
    static constexpr int kInlineRoom = 32;
    Entry m_inline[kInlineRoom];
    std::unique_ptr<Entry[]> m_heap;
    Entry* m_entries = m_inline;
    int m_room = kInlineRoom;
    int m_count = 0;
    bool m_isNamed = false;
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
    const char* text = scanner.text;
    const int size = scanner.size;
    const int parentLevel = Record(parent).Level();
    // Records are created one after another from here: the first is the first child made.
    const int firstFree = m_nextFree;
    OpenTagStack open(text, parent);

    // The pass's hot state lives in locals, since a store to a record may alias a member of the
    // same word type and the members would be read again after each one. nextFree goes back to
    // m_nextFree before anything else reads it (GrowIndex, and the end of the pass).
    int nextFree = m_nextFree;
    int capacity = m_recordCapacity;
    // The first segment, while every record lies in it: Record(n) with one load.
    ElementRecord* single = m_singleSegment != nullptr ? m_segments[0].get() : nullptr;
    auto recordAt = [&single, this](int n) -> ElementRecord& {
        return single != nullptr ? single[n] : Record(n);
    };

    auto noteFault = [&](const std::string& message) {
        Record(0).flags |= ElementRecord::kIllFormed;
        Record(open.Top().record).flags |= ElementRecord::kFaultInside;
        if (m_errorText.empty()) {
            m_errorText = message;
        }
    };

    auto startTag = [&](int start, const Tag& tag) {
        const int length = tag.end - start;
        const int level = parentLevel + open.Count() - 1;
        // Tags beyond what the record's words hold are faults that make no record.
        if (length > ElementRecord::kMaxStartTagLength) {
            noteFault(AtOffset("Element tag", start) + " too long");
            return;
        }
        if (level > ElementRecord::kMaxLevel) {
            noteFault(AtOffset("Element", start) + " nested too deep");
            return;
        }
        if (nextFree == capacity) {
            m_nextFree = nextFree;
            const bool grown = GrowIndex(0);
            capacity = m_recordCapacity;
            single = m_singleSegment != nullptr ? m_segments[0].get() : nullptr;
            if (!grown) {
                noteFault(AtOffset("Out of memory", start));
                return;
            }
        }
        const int d = nextFree++;
        OpenTagStack::Entry& parentEntry = open.Top();
        const int p = parentEntry.record;
        ElementRecord& record = recordAt(d);
        record.start = static_cast<std::uint32_t>(start);
        record.length = static_cast<std::uint32_t>(length);
        record.SetTagLengths(length, 0);
        record.flags = static_cast<std::uint32_t>(level);
        record.parent = p;
        record.firstChild = 0;
        record.nextSibling = 0;
        // d becomes p's last child; p's first child names the last child.
        if (parentEntry.firstChild == 0) {
            recordAt(p).firstChild = d;
            record.prevSibling = d;
            record.flags |= ElementRecord::kFirstChild;
            parentEntry.firstChild = d;
        } else {
            recordAt(parentEntry.lastChild).nextSibling = d;
            record.prevSibling = parentEntry.lastChild;
            recordAt(parentEntry.firstChild).prevSibling = d;
        }
        parentEntry.lastChild = d;
        if (!tag.isEmpty) {
            open.Push(d, start, tag.nameLength);
        }
    };

    // Closes the open elements from stack index `from` inward as not ended, innermost first.
    // Their children move up behind them, in order, to the element that stays open; each record
    // moves at most once however deep the nesting, since every child of the run of closed
    // elements gets its final parent at once.
    auto closeNotEnded = [&](int from, int endTagStart, const Tag* endTag) {
        const int count = open.Count();
        if (count <= from) {
            return;
        }
        OpenTagStack::Entry& staysEntry = open.At(from - 1);
        const int stays = staysEntry.record;
        // The closed elements' children follow the outermost of them: the last of all is the
        // innermost element's last child, or that element itself.
        const OpenTagStack::Entry& innermostEntry = open.At(count - 1);
        staysEntry.lastChild =
            innermostEntry.lastChild != 0 ? innermostEntry.lastChild : innermostEntry.record;
        Record(0).flags |= ElementRecord::kIllFormed;
        if (m_errorText.empty()) {
            // Only the first fault is kept: it names the innermost element closed.
            const OpenTagStack::Entry& innermost = innermostEntry;
            const std::string name = Quoted(text, innermost.start + 1, innermost.nameLength);
            if (endTag != nullptr) {
                m_errorText =
                    AtOffset("End tag " + Quoted(text, endTag->nameStart, endTag->nameLength),
                             endTagStart + 1) +
                    " does not match " + AtOffset("start tag " + name, innermost.start);
            } else {
                m_errorText = AtOffset("Element " + name, innermost.start) + " not ended";
            }
        }
        bool faultInside = false;
        for (int index = count - 1; index >= from; --index) {
            const int e = open.At(index).record;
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
            const int last = index + 1 < count ? open.At(index + 1).record : 0;
            element.nextSibling = first;
            element.firstChild = 0;
            Record(first).prevSibling = e;
            for (int c = first; c != 0;) {
                ElementRecord& child = Record(c);
                child.parent = stays;
                if (c == last) {
                    break;
                }
                c = child.nextSibling;
            }
        }
        if (faultInside) {
            Record(stays).flags |= ElementRecord::kFaultInside;
        }
        open.DropTo(from);
    };

    // An end tag closes the innermost open element of its name.
    auto endTag = [&](int start, const Tag& tag) {
        const int length = tag.end - start;
        if (length > ElementRecord::kMaxEndTagLength) {
            noteFault(AtOffset("Element end tag", start) + " too long");
            return;
        }
        scanner.start = tag.nameStart;
        scanner.end = tag.nameStart + tag.nameLength - 1;
        const int found = open.Find(scanner);
        if (found == 0) {
            noteFault(AtOffset(
                "No start tag for end tag " + Quoted(text, tag.nameStart, tag.nameLength), start));
            return;
        }
        ElementRecord& matched = recordAt(open.At(found).record);
        matched.length = static_cast<std::uint32_t>(tag.end) - matched.start;
        matched.SetTagLengths(matched.StartTagLength(), length);
        if (found + 1 < open.Count()) {
            closeNotEnded(found + 1, start, &tag);
        }
        open.DropTo(found);
    };

    CTagStarts tagStarts(reinterpret_cast<const unsigned char*>(text), size);
    ScannedNode node;
    for (int i = tagStarts.Next(0); i < size; i = tagStarts.Next(i)) {
        Tag tag;
        if (ReadTag(text, size, i, tag)) {
            if (tag.isEndTag) {
                endTag(i, tag);
            } else {
                startTag(i, tag);
            }
            i = tag.end;
            continue;
        }
        // Comments, processing instructions, CDATA sections and declarations add nothing;
        // faulty and unterminated tags are reported.
        scanner.next = i;
        if (ScanNode(scanner, node) == NodeFault) {
            noteFault(node.text);
        }
        i = scanner.next;
    }
    m_nextFree = nextFree;
    closeNotEnded(1, -1, nullptr);
    return m_nextFree > firstFree ? firstFree : 0;
}

} // namespace varnotte
