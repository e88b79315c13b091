// CXmlDoc: a read-only XML document (8-bit text, GBK) with an element index, level-by-level
// navigation by element name, and element text and attribute reading with entity decoding.
//
// Indexing never fails loudly: a damaged document yields the index that the recovery rules
// leave (an end tag closes the nearest open element of its name, elements left open keep only
// their start tag and their children move up behind them, unmatched end tags are ignored), and
// the first fault is described in the error text. Returned strings are copies.
#ifndef VARNOTTE_XML_XML_DOC_H
#define VARNOTTE_XML_XML_DOC_H

#include "xml/xml_tokenizer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varnotte {

// One element of the index: eight 32-bit words.
struct ElementRecord {
    std::uint32_t start;  // offset of the element's "<"
    std::uint32_t length; // "<" to the ">" of its end tag; the start tag's for empty or not ended
    std::uint32_t tagLengths; // start-tag length in the low 22 bits, end-tag length (signed) above
    std::uint32_t flags;      // nesting level in the low 16 bits, plus the markers below
    std::int32_t parent;      // 0 for top-level elements
    std::int32_t firstChild;  // 0 when there is none
    std::int32_t nextSibling; // 0 for the last child
    std::int32_t prevSibling; // for a first child: the last child of its parent

    static constexpr std::uint32_t kFirstChild = 0x80000;
    static constexpr std::uint32_t kNotEnded = 0x100000;
    static constexpr std::uint32_t kFaultInside = 0x200000;
    static constexpr std::uint32_t kIllFormed = 0x800000; // record 0 only
    static constexpr std::uint32_t kLevelMask = 0xFFFF;
    static constexpr std::uint32_t kStartTagMask = 0x3FFFFF;
    static constexpr int kEndTagShift = 22;
    // Largest start tag, end tag and level that the words can hold.
    static constexpr int kMaxStartTagLength = 0x3FFFFF;
    static constexpr int kMaxEndTagLength = 511;
    static constexpr int kMaxLevel = 0xFFFF;

    int StartTagLength() const { return static_cast<int>(tagLengths & kStartTagMask); }
    int EndTagLength() const { return static_cast<std::int32_t>(tagLengths) >> kEndTagShift; }
    int Level() const { return static_cast<int>(flags & kLevelMask); }
    void SetTagLengths(int startTag, int endTag) {
        tagLengths = (static_cast<std::uint32_t>(startTag) & kStartTagMask) |
                     (static_cast<std::uint32_t>(endTag) << kEndTagShift);
    }
};
static_assert(sizeof(ElementRecord) == 32, "an element record is eight 32-bit words");

// An element name made ready for FindElement once, where it is known (a handler's table, a
// literal): its length, and its first sixteen bytes in a block of its own (zero past its end),
// so that a candidate's name is compared with them in one step.
class CElementName {
  public:
    static constexpr std::size_t kHeadBytes = 16;

    constexpr CElementName() : CElementName(nullptr) {}
    constexpr CElementName(const char* name) // NOLINT: stands wherever a name does
        : name_(name), length_(LengthOf(name)), scansWhole_(ScansWhole(name, length_)) {
        for (std::size_t k = 0; k < length_ && k < kHeadBytes; ++k) {
            head_[k] = name[k];
        }
    }

    constexpr const char* Text() const { return name_; }
    constexpr std::size_t Length() const { return length_; }
    // The name's bytes, and how many of them may be read (past its end: zero bytes).
    const char* Bytes() const { return length_ <= kHeadBytes ? head_ : name_; }
    int ReadableBytes() const {
        return static_cast<int>(length_ <= kHeadBytes ? kHeadBytes : length_ + 1);
    }
    // Whether a scanned name would be read as the whole name: it holds no delimiter and no byte
    // from 0x80, so that a text with its bytes and a delimiter behind them has a name of its
    // length.
    constexpr bool ScansWhole() const { return scansWhole_; }

  private:
    static constexpr std::size_t LengthOf(const char* name) {
        std::size_t length = 0;
        while (name != nullptr && name[length] != 0) {
            ++length;
        }
        return length;
    }

    static constexpr bool ScansWhole(const char* name, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k) {
            const auto c = static_cast<unsigned char>(name[k]);
            if (c >= 0x80 || IsByteOf(c, kScannedNameEnd)) {
                return false;
            }
        }
        return length != 0;
    }

    const char* name_;
    std::size_t length_;
    bool scansWhole_;
    char head_[kHeadBytes] = {};
};

class CXmlDoc {
  public:
    // Records per segment of the index: record n lies in segment n >> kSegmentShift.
    static constexpr int kSegmentShift = 16;
    static constexpr int kSegmentRecords = 1 << kSegmentShift;

    CXmlDoc();
    ~CXmlDoc();
    CXmlDoc(const CXmlDoc&) = delete;
    CXmlDoc& operator=(const CXmlDoc&) = delete;

    // Replaces the document (null reads as empty), empties the error text and rebuilds the
    // index; returns CheckDocument().
    bool SetText(const char* text);
    // As SetText, but an earlier error text is kept in front of the new one.
    bool LoadText(const char* text);
    // Whether the last indexing left a well-formed document.
    bool CheckDocument() const;

    // Finds the next element at the current level whose name matches (null or empty: the next
    // element); searches only forward from the current element.
    bool FindElement(const char* name);
    // The same search for a prepared name.
    bool FindElement(const CElementName& name);
    // How many elements FindElement(name) would find one after another from here; the position
    // stays.
    int CountElements(const char* name);
    bool EnterElement();
    bool LeaveElement();
    // Back to where SetText leaves the navigation: before the first top-level element, with no
    // remembered child. The index stays, so another reader of the same text need not rebuild it.
    void Rewind() { m_parentPos = m_currentPos = m_childPos = 0; }

    std::string GetElementText() const;
    std::string GetElementTextAt(int record) const;
    // out becomes GetElementText(), in out's own buffer: a caller that reads many values into
    // the same strings allocates once.
    void ReadElementText(std::string& out) const { ReadElementTextAt(m_currentPos, out); }
    void ReadElementTextAt(int record, std::string& out) const;
    // GetElementText() without a copy where none is needed: a view of the document's own text
    // when the content is a plain copy (valid while the document keeps that text), else the text
    // decoded into scratch and a view of it. scratch holds bytes only when the view is of them.
    std::string_view ElementText(std::string& scratch) const;
    std::string GetAttribute(const char* name) const;
    std::string GetAttributeAt(int record, const char* name) const;
    // The text range with entity and character references replaced.
    std::string DecodeEntities(int start, int length) const;

    // The fault report of the last indexing ("" when well formed).
    const std::string& GetErrorText() const { return m_errorText; }
    const std::string& GetText() const { return m_text; }
    // Hands the text over, its bytes where they are; the document is left as SetText(nullptr)
    // leaves it.
    std::string TakeText();

    // A view of the index and the navigation state, for diagnosis and tests.
    int RecordsInUse() const { return m_nextFree; }
    int RecordCapacity() const { return m_recordCapacity; }
    int SegmentTableCapacity() const { return m_segmentTableCapacity; }
    // Records allocated for segment n (0 when it is not allocated).
    int SegmentCapacity(int segment) const;
    // A copy of record n (all zero when n is outside the records in use).
    ElementRecord GetRecord(int record) const;
    int ParentPosition() const { return m_parentPos; }
    int CurrentPosition() const { return m_currentPos; }
    int ChildPosition() const { return m_childPos; }

  private:
    // A find's result: record becomes the current element, with no remembered child.
    void Select(int record, int parent) {
        m_currentPos = record;
        m_parentPos = parent;
        m_childPos = 0;
    }
    static bool IsAsLong(const char* text, int readable, const CElementName& name);
    static bool IsNamed(const char* text, int readable, const CElementName& name);
    VARNOTTE_NOINLINE bool FindElementOnAnyPath(const CElementName& name);
    enum class ContentKind { None, Plain, Marked };
    ContentKind ContentOf(int record, int& contentStart, int& contentLength) const;
    void AppendMarkedText(int contentStart, int contentLength, std::string& out) const;
    void AppendNodeTexts(int contentStart, int contentLength, std::string& out) const;
    // DecodeEntities appended to out.
    void AppendDecoded(int start, int length, std::string& out) const;
    bool Reindex();
    bool GrowIndex(int recordCount);
    bool ResizeIndex(int recordCount); // GrowIndex's work, before it sets m_singleSegment
    // The pass that builds the index (xml_index.cpp); ParseChildren runs it over the text.
    class CIndexPass;
    int ParseChildren();
    // Record n, which must be allocated; in a one-segment index without the segment table.
    ElementRecord& Record(int n) const {
        return m_singleSegment != nullptr
                   ? m_singleSegment[n]
                   : m_segments[n >> kSegmentShift][n & (kSegmentRecords - 1)];
    }
    // One compare: a negative n is above every count as an unsigned value.
    bool IsRecordInUse(int n) const {
        return static_cast<unsigned>(n) < static_cast<unsigned>(m_nextFree);
    }
    void AssignText(const char* text);

    std::string m_text;
    std::string m_errorText;
    int m_parentPos = 0;
    int m_currentPos = 0;
    int m_childPos = 0;
    int m_nextFree = 0;
    // Segments are malloc'ed blocks, so that growing the last one can extend it in place.
    struct SegmentDeleter {
        void operator()(ElementRecord* records) const noexcept;
    };
    using Segment = std::unique_ptr<ElementRecord[], SegmentDeleter>;
    // Resizes a segment, keeping the records it holds; false when memory is short.
    static bool ResizeSegment(Segment& segment, int records);

    // The segment table. Its first slots are the document's own, so that a usual document
    // allocates no table; a larger one is a heap block.
    static constexpr int kOwnSegmentSlots = 4;
    Segment m_ownSegments[kOwnSegmentSlots];
    std::unique_ptr<Segment[]> m_segmentHeap;
    Segment* m_segments = m_ownSegments;
    // The records while they all lie in the first segment (as in every usual document), else
    // null: Record(n) is then one load and one test.
    ElementRecord* m_singleSegment = nullptr;
    int m_recordCapacity = 0;
    int m_segmentTableCapacity = 0;
};

} // namespace varnotte

#endif // VARNOTTE_XML_XML_DOC_H
