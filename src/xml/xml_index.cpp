// The element index of CXmlDoc: one pass over the text builds one record per element start tag,
// in text order, and repairs damaged nesting as it goes.
#include "xml/xml_doc.h"

#include <new>
#include <utility>

namespace varnotte {

namespace {

constexpr int kSegmentShift = 16;

// The start tags that are still open, innermost last, each with its record. There is always a
// free entry on top, which the next node is scanned into.
class OpenTagStack {
  public:
    struct Entry {
        ScannedNode node;
        int record = 0;
    };

    OpenTagStack() : m_room(6), m_entries(new Entry[6]) {}

    int Count() const { return m_count; }
    Entry& At(int index) { return m_entries[index]; }
    Entry& Free() { return m_entries[m_count]; }

    void Push(int record) {
        m_entries[m_count].record = record;
        ++m_count;
        if (m_count == m_room) {
            Grow();
        }
    }
    void DropTo(int count) { m_count = count; }

  private:
    void Grow() {
        int room = 2 * m_room + 6;
        std::unique_ptr<Entry[]> entries(new Entry[room]);
        for (int i = 0; i < m_count; ++i) {
            entries[i] = std::move(m_entries[i]);
        }
        m_entries = std::move(entries);
        m_room = room;
    }

    int m_room;
    int m_count = 0;
    std::unique_ptr<Entry[]> m_entries;
};

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// NameMatches for an end tag against an open element's name, with the common case first.
bool EndTagMatches(const TagScanner& scanner, const std::string& openName) {
    const int length = scanner.end - scanner.start + 1;
    if (static_cast<int>(openName.size()) == length) {
        return openName.compare(0, openName.size(), scanner.text + scanner.start,
                                static_cast<std::size_t>(length)) == 0;
    }
    return static_cast<int>(openName.size()) > length && NameMatches(scanner, openName.c_str());
}

} // namespace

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
        std::unique_ptr<std::unique_ptr<ElementRecord[]>[]> table(
            new (std::nothrow) std::unique_ptr<ElementRecord[]>[slots]);
        if (!table) {
            return false;
        }
        for (int i = 0; i < m_segmentTableCapacity; ++i) {
            table[i] = std::move(m_segments[i]);
        }
        m_segments = std::move(table);
        m_segmentTableCapacity = slots;
    }
    if (wantedLast > currentLast && currentCount < kSegmentRecords) {
        std::unique_ptr<ElementRecord[]> full(new (std::nothrow) ElementRecord[kSegmentRecords]);
        if (!full) {
            return false;
        }
        for (int i = 0; i < currentCount; ++i) {
            full[i] = m_segments[currentLast][i];
        }
        m_segments[currentLast] = std::move(full);
    }
    const int wantedCount = n - kSegmentRecords * wantedLast;
    std::unique_ptr<ElementRecord[]> last(new (std::nothrow) ElementRecord[wantedCount]);
    if (!last) {
        if (wantedLast > currentLast) {
            m_recordCapacity = kSegmentRecords * wantedLast; // the full segment above stays
        }
        return false;
    }
    if (wantedLast == currentLast) {
        for (int i = 0; i < currentCount; ++i) {
            last[i] = m_segments[currentLast][i];
        }
    }
    m_segments[wantedLast] = std::move(last);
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
    OpenTagStack stack;
    const int parentLevel = Record(parent).Level();
    int firstCreated = 0;
    auto current = [&]() {
        return stack.Count() > 0 ? stack.At(stack.Count() - 1).record : parent;
    };
    auto noteFault = [&](std::string message) {
        Record(0).flags |= ElementRecord::kIllFormed;
        Record(current()).flags |= ElementRecord::kFaultInside;
        if (m_errorText.empty()) {
            m_errorText = std::move(message);
        }
    };

    // Closes the open elements from stack index `from` inward as not ended. Their children move
    // up behind them, in order, to the element that stays open (or the given parent); each record
    // moves at most once, however deep the nesting.
    auto closeNotEnded = [&](int from, const std::string* endTagName, int endTagStart) {
        const int count = stack.Count();
        if (count <= from) {
            return;
        }
        const int finalParent = from > 0 ? stack.At(from - 1).record : parent;
        Record(0).flags |= ElementRecord::kIllFormed;
        const OpenTagStack::Entry& innermost = stack.At(count - 1);
        if (m_errorText.empty()) {
            if (endTagName != nullptr) {
                m_errorText = "End tag " + Quoted(*endTagName) + " at offset " +
                              std::to_string(endTagStart + 1) + " does not match start tag " +
                              Quoted(innermost.node.text) + " at offset " +
                              std::to_string(innermost.node.start);
            } else {
                m_errorText = "Element " + Quoted(innermost.node.text) + " at offset " +
                              std::to_string(innermost.node.start) + " not ended";
            }
        }
        const ElementRecord& inner = Record(innermost.record);
        int tail = inner.firstChild != 0 ? Record(inner.firstChild).prevSibling : innermost.record;
        bool faultInside = false;
        for (int index = count - 1; index >= from; --index) {
            const int e = stack.At(index).record;
            ElementRecord& element = Record(e);
            element.SetTagLengths(element.StartTagLength(), 0);
            element.flags |= ElementRecord::kNotEnded;
            element.length = static_cast<std::uint32_t>(element.StartTagLength());
            if ((element.flags & ElementRecord::kFaultInside) != 0) {
                faultInside = true;
                element.flags &= ~ElementRecord::kFaultInside;
            }
            const int first = element.firstChild;
            if (first != 0) {
                const int stopAt = index + 1 < count ? stack.At(index + 1).record : 0;
                element.nextSibling = first;
                element.firstChild = 0;
                Record(first).prevSibling = e;
                for (int c = first; c != 0;) {
                    ElementRecord& child = Record(c);
                    child.parent = finalParent;
                    if (c == stopAt) {
                        break;
                    }
                    c = child.nextSibling;
                }
            }
        }
        ElementRecord& stays = Record(finalParent);
        if (faultInside) {
            stays.flags |= ElementRecord::kFaultInside;
        }
        Record(stays.firstChild).prevSibling = tail;
        stack.DropTo(from);
    };

    while (true) {
        ScannedNode& node = stack.Free().node;
        const int kind = ScanNode(scanner, node);
        if (kind == NodeEndOfText) {
            break;
        }
        if (kind == NodeElement) {
            const int level = parentLevel + stack.Count();
            if (node.length > ElementRecord::kMaxStartTagLength) {
                noteFault("Element tag at offset " + std::to_string(node.start) + " too long");
                continue;
            }
            if (level > ElementRecord::kMaxLevel) {
                noteFault("Element at offset " + std::to_string(node.start) + " nested too deep");
                continue;
            }
            if (m_nextFree == m_recordCapacity && !GrowIndex(0)) {
                noteFault("Out of memory at offset " + std::to_string(node.start));
                continue;
            }
            const int d = m_nextFree++;
            if (firstCreated == 0) {
                firstCreated = d;
            }
            const int open = current();
            ElementRecord& record = Record(d);
            ElementRecord& openRecord = Record(open);
            record.parent = open;
            record.nextSibling = 0;
            record.firstChild = 0;
            record.flags = static_cast<std::uint32_t>(level);
            if (openRecord.firstChild == 0) {
                openRecord.firstChild = d;
                record.prevSibling = d;
                record.flags |= ElementRecord::kFirstChild;
            } else {
                ElementRecord& first = Record(openRecord.firstChild);
                const int lastChild = first.prevSibling;
                Record(lastChild).nextSibling = d;
                record.prevSibling = lastChild;
                first.prevSibling = d;
            }
            record.start = static_cast<std::uint32_t>(node.start);
            record.SetTagLengths(node.length, 0);
            record.length = static_cast<std::uint32_t>(node.length);
            if (!node.isEmpty) {
                stack.Push(d);
            }
        } else if (kind == NodeEndTag) {
            if (node.length > ElementRecord::kMaxEndTagLength) {
                noteFault("Element end tag at offset " + std::to_string(node.start) + " too long");
                continue;
            }
            int found = -1;
            for (int index = stack.Count() - 1; index >= 0; --index) {
                if (EndTagMatches(scanner, stack.At(index).node.text)) {
                    found = index;
                    break;
                }
            }
            if (found < 0) {
                noteFault("No start tag for end tag " + Quoted(ScannedText(scanner)) +
                          " at offset " + std::to_string(node.start));
                continue;
            }
            const int m = stack.At(found).record;
            ElementRecord& matched = Record(m);
            matched.length = static_cast<std::uint32_t>(node.start + node.length) - matched.start;
            matched.SetTagLengths(matched.StartTagLength(), node.length);
            if (found + 1 < stack.Count()) {
                const std::string endTagName = ScannedText(scanner);
                closeNotEnded(found + 1, &endTagName, node.start);
            }
            stack.DropTo(found);
        } else if (kind == NodeFault) {
            noteFault(node.text);
        }
    }
    closeNotEnded(0, nullptr, 0);
    return firstCreated;
}

} // namespace varnotte
