// The element index of CXmlDoc: one pass over the text builds one record per element start tag,
// in text order, and repairs damaged nesting as it goes.
#include "text/gbk.h"
#include "xml/xml_doc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnotte {

namespace {

constexpr int kSegmentShift = 16;

// The open elements, innermost last, above a bottom entry for the parent the pass fills. Each
// entry keeps where its name stands in the text and its last child so far: the first child's
// "previous sibling" link to it is written when the element is closed, not at every append.
class OpenTagStack {
  public:
    struct Entry {
        int record;
        int start; // offset of the "<"; the name starts behind it
        int nameLength;
        int lastChild;
    };

    OpenTagStack(const char* text, int parent) : m_text(text) {
        m_entries[0] = Entry{parent, 0, 0, 0};
        m_count = 1;
    }

    int Count() const { return m_count; }
    Entry& At(int index) { return m_entries[index]; }
    Entry& Top() { return m_entries[m_count - 1]; }
    // For a pass that pushes and drops entries itself while no names are counted: the entries,
    // their room, and the count to take back before any other call.
    Entry* Entries() { return m_entries; }
    int Room() const { return m_room; }
    bool IsNamed() const { return m_isNamed; }
    void SetCount(int count) { m_count = count; }
    // Room for one more entry.
    void Reserve() {
        if (m_count == m_room) {
            Grow();
        }
    }

    void Push(int record, int start, int nameLength) {
        if (m_count == m_room) {
            Grow();
        }
        m_entries[m_count++] = Entry{record, start, nameLength, 0};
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

  private:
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

inline bool IsLittleEndian() {
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Whether the first length (1 to 8) bytes at a and b are the same, with 8 bytes readable at
// both: one word each, the bytes past the name masked off (little-endian only).
VARNOTTE_ALWAYS_INLINE inline bool SameWordBytes(const char* a, const char* b, int length) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return ((x ^ y) & (~std::uint64_t{0} >> (64 - 8 * length))) == 0;
}

// Whether two names of the same length are the same; 8 bytes at a time where both can be read.
inline bool SameBytes(const char* a, const char* b, int length, bool canReadWords) {
    int k = 0;
    if (canReadWords && length <= 8 && IsLittleEndian()) {
        return length == 0 || SameWordBytes(a, b, length); // most names
    }
    if (canReadWords) {
        for (; k + 8 <= length; k += 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y) {
                return false;
            }
        }
        if (k < length) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            const int bits = 8 * (length - k);
            const std::uint64_t bytes = ~std::uint64_t{0} >> (64 - bits);
            // Little- and big-endian alike: compare the same bytes by value.
            if (IsLittleEndian()) {
                return ((x ^ y) & bytes) == 0;
            }
            return ((x ^ y) >> (64 - bits)) == 0;
        }
        return true;
    }
    for (; k < length; ++k) {
        if (a[k] != b[k]) {
            return false;
        }
    }
    return true;
}

// SameBytes for a name of at least one byte where both can be read as words: no test for the
// empty name.
VARNOTTE_ALWAYS_INLINE inline bool SameNameBytes(const char* a, const char* b, int length) {
    if (length <= 8 && IsLittleEndian()) {
        return SameWordBytes(a, b, length);
    }
    return SameBytes(a, b, length, true);
}

std::string Quoted(const char* text, int start, int length) {
    std::string quoted(1, '\'');
    quoted.append(text + start, static_cast<std::size_t>(length));
    quoted += '\'';
    return quoted;
}

// Bytes that may stand inside a tag name without ending it or needing the double-byte rules.
struct PlainNameBytes {
    bool plain[256];
    constexpr PlainNameBytes() : plain() {
        for (int c = 1; c < 0x80; ++c) {
            plain[c] = !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>');
        }
    }
};
constexpr PlainNameBytes kPlainName;

// The first bytes of a name that the fast paths take: ASCII letters, "_" and ":".
struct AsciiNameStartBytes {
    bool start[256];
    constexpr AsciiNameStartBytes() : start() {
        for (int c = 0; c < 256; ++c) {
            start[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
        }
    }
};
constexpr AsciiNameStartBytes kAsciiNameStart;

inline bool IsAsciiNameStart(unsigned char c) { return kAsciiNameStart.start[c]; }

// Where a tag name that goes on at j may end: the first of the 16 bytes from j that is up to
// 0x20, from 0x80, "/" or ">", or "." or "?" (which the caller reads on with the other plain
// bytes); without one, the first byte from j that is not plain. isGreater tells whether that
// byte is known to be ">" (false says nothing), from the same 16 bytes, so that the caller
// need not wait for a load of it to go on with the usual tag.
inline int NameStop(const unsigned char* t, int j, int size, bool& isGreater) {
    isGreater = false;
#if defined(__SSE2__)
    if (j + 16 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j));
        // Below 0x21 signed, where subtracting 0x21 with saturation gives a set sign bit; "/" and
        // ">" are the bytes that become 0x3F with 0x11 set, with "." and "?".
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_subs_epi8(v, _mm_set1_epi8(0x21)),
            _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x11)), _mm_set1_epi8(0x3F)))));
        if (mask != 0) {
            const unsigned greater =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
            isGreater = (greater & mask & (0u - mask)) != 0;
            return j + __builtin_ctz(mask);
        }
        j += 16;
    }
#else
    (void)size;
#endif
    while (kPlainName.plain[t[j]]) {
        ++j;
    }
    return j;
}

// The number of lead-range bytes (0x81-0xFE) that directly precede offset k, back to from.
inline int LeadRunBefore(const unsigned char* t, int k, int from) {
    int q = k;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xFF));
    while (q - 16 >= from) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q - 16));
        // As signed bytes the lead range is -127..-2: above 0x80 and below 0xFF.
        const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        const unsigned notLead = ~static_cast<unsigned>(_mm_movemask_epi8(lead)) & 0xFFFF;
        if (notLead != 0) {
            return k - q + __builtin_clz(notLead) - 16;
        }
        q -= 16;
    }
#endif
    while (q > from && IsGbkLeadByte(t[q - 1])) {
        --q;
    }
    return k - q;
}

// The offset of the next byte c (an ASCII delimiter) that starts a character, at or after i (a
// character start), or size. Every candidate is found at memchr speed; one that directly follows
// an odd number of lead-range bytes is the trail byte of a double-byte character (a run of
// lead-range bytes begins at a character start, so its bytes pair up from there).
inline int FindAtCharStart(const unsigned char* t, int i, int size, unsigned char c) {
    int from = i;
    while (i < size) {
        int k = -1;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
        while (i + 16 <= size) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted));
            if (mask != 0) {
                k = i + __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            i += 16;
        }
#endif
        if (k < 0) {
            while (i < size && t[i] != c) {
                ++i;
            }
            if (i >= size) {
                return size;
            }
            k = i;
        }
        if (k == from || !IsGbkLeadByte(t[k - 1]) || (LeadRunBefore(t, k, from) & 1) == 0) {
            return k;
        }
        i = from = k + 1;
    }
    return size;
}

// Which bytes of a 64-byte block are trail bytes of double-byte characters, given which are in
// the lead range (0x81-0xFE, bit n for byte n) and whether the block's first byte is a trail.
// A run of lead-range bytes begins at a character start, so its bytes pair up from there: in a
// run that starts at an even bit the trails stand at odd bits (up to the byte after the run),
// and the other way round. Adding each odd run's first bit clears exactly the odd runs, which
// separates the two kinds without a loop. carry is set when the next block begins with a trail.
inline std::uint64_t TrailBytes(std::uint64_t lead, bool& carry) {
    const std::uint64_t evenBits = 0x5555555555555555ull;
    const std::uint64_t oddBits = ~evenBits;
    const std::uint64_t carried = carry ? 1 : 0;
    lead &= ~carried;
    const std::uint64_t runStarts = lead & ~(lead << 1);
    const std::uint64_t evenRuns = (lead + (runStarts & oddBits)) & lead;
    const std::uint64_t oddRuns = lead & ~evenRuns;
    carry = (oddRuns >> 63) != 0;
    return ((evenRuns << 1) & oddBits) | ((oddRuns << 1) & evenBits) | carried;
}

// One 64-byte block of the text as a bit mask (bit n for byte base + n): the "<" bytes that start
// a character and are still to be read. A value, so that the pass keeps it in registers.
struct TagBlock {
    int base;
    std::uint64_t lessThan;

    // The first "<" still to be read, or size when there is none.
    int First(int size) const {
        return lessThan != 0 ? base + static_cast<int>(__builtin_ctzll(lessThan)) : size;
    }
    // For the "<" at i read last: the next one at or after end (end > i) into k, or false when
    // it needs TagStartFinder::Seek. Usually the next bit of the same block, found without a
    // shift.
    bool Next(int end, int& k) {
        const std::uint64_t rest = lessThan & (lessThan - 1);
        if (rest != 0) {
            k = base + static_cast<int>(__builtin_ctzll(rest));
            if (k >= end) {
                lessThan = rest;
                return true;
            }
        }
        return false;
    }
};

// Finds, in increasing order, the "<" bytes that start a character: 64 bytes at a time, as bit
// masks, so that text between tags costs a few instructions per block. The masks of a run of
// blocks are made ahead in one tight loop, which keeps its constants in registers and leaves
// the pass's loop its own.
class TagStartFinder {
  public:
    TagStartFinder(const unsigned char* text, int size) : m_text(text), m_size(size) { Fill(0); }

    // The block before the text.
    static TagBlock Before() { return TagBlock{-64, 0}; }

    // The block whose first "<" still to be read is the first at or after i, from the given
    // block on; its lessThan is 0 when the text has none. The block after the one returned is
    // always made already.
    VARNOTTE_ALWAYS_INLINE TagBlock Seek(TagBlock block, int i) {
        while (true) {
            if (block.lessThan != 0) {
                if (block.First(m_size) >= i) {
                    return block;
                }
                const int offset = i - block.base;
                block.lessThan = offset < 64 ? block.lessThan & (~std::uint64_t{0} << offset) : 0;
                continue;
            }
            if (block.base + 64 >= m_size) {
                return block;
            }
            block = *m_next;
            Advance();
        }
    }

    // The block after the one Seek returned last, without moving on to it (at the text's end, an
    // empty one).
    const TagBlock& Following() const { return *m_next; }
    // Moves on to Following(), which the caller now holds.
    void Advance() {
        const int base = m_next->base;
        if (++m_next == m_end) {
            Fill(base + 64);
        }
    }

  private:
    static constexpr int kRun = 32;

    // The blocks from base on, up to kRun of them, the first beyond the text included.
    VARNOTTE_NOINLINE void Fill(int base) {
        TagBlock* out = m_blocks;
        TagBlock* const last = m_blocks + kRun;
        for (; out != last && base + 64 <= m_size; ++out, base += 64) {
            *out = Load(m_text + base, base);
        }
        if (out != last && base < m_size) {
            unsigned char padded[64];
            std::memset(padded, 0, sizeof padded);
            std::memcpy(padded, m_text + base, static_cast<std::size_t>(m_size - base));
            *out++ = Load(padded, base);
            base += 64;
        }
        if (out != last && base >= m_size) {
            *out++ = TagBlock{base, 0};
        }
        m_next = m_blocks;
        m_end = out;
    }

    VARNOTTE_ALWAYS_INLINE TagBlock Load(const unsigned char* block, int base) {
        std::uint64_t lessThan = 0;
        std::uint64_t lead = 0;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8('<');
        __m128i v[4];
        for (int part = 0; part < 4; ++part) {
            v[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
            lessThan |= static_cast<std::uint64_t>(static_cast<unsigned>(
                            _mm_movemask_epi8(_mm_cmpeq_epi8(v[part], wanted))))
                        << (16 * part);
        }
        // Most blocks of markup hold no byte from 0x80: they need no lead bytes.
        const __m128i high = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
        if (_mm_movemask_epi8(high) == 0) {
            const std::uint64_t carried = m_carry ? 1 : 0;
            m_carry = false;
            return TagBlock{base, lessThan & ~carried};
        }
        const __m128i minusOne = _mm_set1_epi8(-1);
        const __m128i minusTwo = _mm_set1_epi8(-2);
        for (int part = 0; part < 4; ++part) {
            // 0x81-0xFE: one less is 0x80-0xFD, below -2 as a signed byte.
            lead |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
                        _mm_cmpgt_epi8(minusTwo, _mm_add_epi8(v[part], minusOne)))))
                    << (16 * part);
        }
#else
        for (int n = 0; n < 64; ++n) {
            lessThan |= static_cast<std::uint64_t>(block[n] == '<') << n;
            lead |= static_cast<std::uint64_t>(IsGbkLeadByte(block[n])) << n;
        }
#endif
        return TagBlock{base, lessThan & ~TrailBytes(lead, m_carry)};
    }

    const unsigned char* m_text;
    int m_size;
    bool m_carry = false;
    TagBlock m_blocks[kRun];
    const TagBlock* m_next = m_blocks;
    const TagBlock* m_end = m_blocks;
};

// Bytes of an attribute name that the fast path takes as they are.
struct PlainAttributeBytes {
    bool plain[256];
    constexpr PlainAttributeBytes() : plain() {
        for (int c = 0x21; c < 0x80; ++c) {
            plain[c] = !(c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<');
        }
    }
};
constexpr PlainAttributeBytes kPlainAttribute;

// The end of a start tag whose name ended at j, for the usual form of attributes (name="value"
// or name='value', separated by white space): the offset of its ">", with isEmpty set for
// "/>"; -1 for anything else, which ScanNode then reads.
inline int QuotedAttributesEnd(const unsigned char* t, int j, int size, bool& isEmpty) {
    while (true) {
        while (IsXmlSpace(t[j])) {
            ++j;
        }
        const unsigned char c = t[j];
        if (c == '>') {
            isEmpty = false;
            return j;
        }
        if (c == '/') {
            // "/" after white space or a closing quote
            isEmpty = true;
            return t[j + 1] == '>' ? j + 1 : -1;
        }
        if (!kPlainAttribute.plain[c]) {
            return -1;
        }
        while (kPlainAttribute.plain[t[j]]) {
            ++j;
        }
        if (t[j] != '=') {
            return -1;
        }
        const unsigned char quote = t[j + 1];
        if (quote != '"' && quote != '\'') {
            return -1;
        }
        const int close = FindAtCharStart(t, j + 2, size, quote);
        if (close >= size) {
            return -1;
        }
        j = close + 1;
    }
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

// A text of at most this size has fewer elements than a segment has records: each start tag
// takes three bytes at least ("<a>"; only a tag cut off by the text's end takes two), and
// record 0 stands besides them.
constexpr int kOneSegmentTextSize = 3 * (CXmlDoc::kSegmentRecords - 4);
// Nor can a start tag in such a text be too long for its record.
static_assert(kOneSegmentTextSize <= ElementRecord::kMaxStartTagLength, "one-segment tags fit");

int CXmlDoc::ParseChildren(int parent, TagScanner& scanner) {
    // Usual documents have all their records in the first segment: their pass reaches them
    // without the test for the segment.
    return scanner.size <= kOneSegmentTextSize ? ParseChildrenIn<true>(parent, scanner)
                                               : ParseChildrenIn<false>(parent, scanner);
}

template <bool kOneSegment> int CXmlDoc::ParseChildrenIn(int parent, TagScanner& scanner) {
    scanner.next = 0;
    m_errorText.clear();
    OpenTagStack stack(scanner.text, parent);
    const char* text = scanner.text;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const int size = scanner.size;
    const int parentLevel = Record(parent).Level();
    // Records are created one after another from here: the first is the first child made.
    const int firstFree = m_nextFree;
    ScannedNode node; // for the tags that the fast paths below leave to ScanNode

    // The lambdas below that the general path calls out of line take the pass's constants
    // (text, parentLevel) by value: captured by reference, their addresses would escape and the
    // fast paths further down would read them from memory.
    auto noteFault = [&](std::string message) {
        Record(0).flags |= ElementRecord::kIllFormed;
        Record(stack.Top().record).flags |= ElementRecord::kFaultInside;
        if (m_errorText.empty()) {
            m_errorText = std::move(message);
        }
    };
    // The first child's link to the last child, once an element's children are complete.
    auto linkLastChild = [&](const OpenTagStack::Entry& entry) {
        if (entry.lastChild != 0) {
            Record(Record(entry.record).firstChild).prevSibling = entry.lastChild;
        }
    };

    // Closes the open elements from stack index `from` inward as not ended. Their children move
    // up behind them, in order, to the element that stays open; each record moves at most once,
    // however deep the nesting.
    auto closeNotEnded = [&, text](int from, int endTagStart, int endNameStart, int endNameLength) {
        const int count = stack.Count();
        if (count <= from) {
            return;
        }
        OpenTagStack::Entry& stays = stack.At(from - 1);
        Record(0).flags |= ElementRecord::kIllFormed;
        const OpenTagStack::Entry& innermost = stack.At(count - 1);
        if (m_errorText.empty()) {
            const std::string innerName = Quoted(text, innermost.start + 1, innermost.nameLength);
            if (endTagStart >= 0) {
                m_errorText = "End tag " + Quoted(text, endNameStart, endNameLength) +
                              " at offset " + std::to_string(endTagStart + 1) +
                              " does not match start tag " + innerName + " at offset " +
                              std::to_string(innermost.start);
            } else {
                m_errorText = "Element " + innerName + " at offset " +
                              std::to_string(innermost.start) + " not ended";
            }
        }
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
                    child.parent = stays.record;
                    if (c == stopAt) {
                        break;
                    }
                    c = child.nextSibling;
                }
            }
        }
        if (faultInside) {
            Record(stays.record).flags |= ElementRecord::kFaultInside;
        }
        stack.DropTo(from);
    };

    auto startTag = [&, parentLevel](int start, int length, int nameLength,
                                     bool isEmpty) VARNOTTE_ALWAYS_INLINE {
        const int level = parentLevel + stack.Count() - 1;
        if (length > ElementRecord::kMaxStartTagLength) {
            noteFault("Element tag at offset " + std::to_string(start) + " too long");
            return;
        }
        if (level > ElementRecord::kMaxLevel) {
            noteFault("Element at offset " + std::to_string(start) + " nested too deep");
            return;
        }
        if (m_nextFree == m_recordCapacity && !GrowIndex(0)) {
            noteFault("Out of memory at offset " + std::to_string(start));
            return;
        }
        const int d = m_nextFree++;
        OpenTagStack::Entry& open = stack.Top();
        ElementRecord& record = Record(d);
        record.start = static_cast<std::uint32_t>(start);
        record.length = static_cast<std::uint32_t>(length);
        record.SetTagLengths(length, 0);
        record.parent = open.record;
        record.firstChild = 0;
        record.nextSibling = 0;
        if (open.lastChild == 0) {
            Record(open.record).firstChild = d;
            record.prevSibling = d;
            record.flags = static_cast<std::uint32_t>(level) | ElementRecord::kFirstChild;
        } else {
            Record(open.lastChild).nextSibling = d;
            record.prevSibling = open.lastChild;
            record.flags = static_cast<std::uint32_t>(level);
        }
        open.lastChild = d;
        if (!isEmpty) {
            stack.Push(d, start, nameLength);
        }
    };

    // An end tag closes the innermost open element of its name.
    auto endTag = [&, text](int start, int length, int nameStart,
                            int nameLength) VARNOTTE_ALWAYS_INLINE {
        if (length > ElementRecord::kMaxEndTagLength) {
            noteFault("Element end tag at offset " + std::to_string(start) + " too long");
            return;
        }
        scanner.start = nameStart;
        scanner.end = nameStart + nameLength - 1;
        int found = 0;
        if (!stack.MayClose(nameStart, nameLength)) {
            noteFault("No start tag for end tag " + Quoted(text, nameStart, nameLength) +
                      " at offset " + std::to_string(start));
            return;
        }
        for (int index = stack.Count() - 1; index > 0; --index) {
            const OpenTagStack::Entry& open = stack.At(index);
            const char* openName = text + open.start + 1;
            if (open.nameLength == nameLength
                    ? SameBytes(openName, text + nameStart, nameLength, false)
                    : open.nameLength > nameLength &&
                          NameMatches(scanner, openName, open.nameLength)) {
                found = index;
                break;
            }
        }
        if (found == 0) {
            noteFault("No start tag for end tag " + Quoted(text, nameStart, nameLength) +
                      " at offset " + std::to_string(start));
            return;
        }
        ElementRecord& matched = Record(stack.At(found).record);
        matched.length = static_cast<std::uint32_t>(start + length) - matched.start;
        matched.SetTagLengths(matched.StartTagLength(), length);
        closeNotEnded(found + 1, start, nameStart, nameLength);
        linkLastChild(stack.At(found));
        stack.DropTo(found);
    };

    // Every tag but the common ones below, with the stack and the members up to date: returns
    // the offset behind it, or -1 at the end of the text. Out of line, so that the common tags
    // keep their state in registers.
    auto readGeneral = [&](int i, bool isStart, bool isEnd, int length, int nameLength,
                           bool isEmpty, int end) VARNOTTE_NOINLINE {
        if (isStart) {
            startTag(i, length, nameLength, isEmpty);
            return end;
        }
        if (isEnd) {
            endTag(i, end - i, i + 2, end - i - 3);
            return end;
        }
        scanner.next = i;
        const int kind = ScanNode(scanner, node);
        if (kind == NodeElement) {
            startTag(node.start, node.length, static_cast<int>(node.text.size()), node.isEmpty);
        } else if (kind == NodeEndTag) {
            endTag(node.start, node.length, scanner.start, scanner.end - scanner.start + 1);
        } else if (kind == NodeFault) {
            noteFault(node.text);
        } else if (kind == NodeEndOfText) {
            return -1;
        }
        return scanner.next;
    };
    auto dropNamed = [&](int count) VARNOTTE_NOINLINE {
        stack.SetCount(count);
        stack.DropTo(count - 1);
    };

    // The common tags are read below with their state in locals: the stack's entries and
    // count, the next free record and the segment it lies in. The general code above works on
    // the stack and the members, so the state is handed over before it runs and taken back after.
    OpenTagStack::Entry* entries = nullptr;
    int count = 0;
    bool isNamed = false;
    // Start tags take the fast path while count is below this: room to push, the nesting level
    // in range, and no names counted.
    int fastLimit = 0;
    int nextFree = 0;
    ElementRecord* segment = nullptr; // the segment of nextFree, or of the last record when full
    int segmentFirst = 0;             // the record at segment[0]
    int freeLimit = 0;                // the records below this are in segment and allocated
    const int levelLimit = ElementRecord::kMaxLevel - parentLevel + 2;
    auto takeBack = [&]() VARNOTTE_ALWAYS_INLINE {
        stack.Reserve();
        entries = stack.Entries();
        count = stack.Count();
        isNamed = stack.IsNamed();
        fastLimit = isNamed ? 0 : std::min(stack.Room(), levelLimit);
        nextFree = m_nextFree;
        // With no record free, the segment of the last one in use (record 0 always is).
        const int inSegment = nextFree < m_recordCapacity ? nextFree : nextFree - 1;
        segmentFirst = inSegment & ~(kSegmentRecords - 1);
        segment = m_segments[inSegment >> kSegmentShift].get();
        freeLimit = std::min(m_recordCapacity, segmentFirst + kSegmentRecords);
    };
    takeBack();
    // Record(n), without the segment table for the records of the current segment.
    auto recordAt = [&](int n) VARNOTTE_ALWAYS_INLINE -> ElementRecord& {
        if (kOneSegment) {
            return segment[n];
        }
        return n >= segmentFirst ? segment[n - segmentFirst] : Record(n);
    };

    TagStartFinder tagStarts(t, size);
    TagBlock block = tagStarts.Seek(TagStartFinder::Before(), 0);
    // The next "<" at or after end, beyond the one read last.
    auto nextTag = [&](int end) VARNOTTE_ALWAYS_INLINE {
        int k;
        if (!block.Next(end, k)) {
            block = tagStarts.Seek(block, end);
            k = block.First(size);
        }
        return k;
    };
    // Whether the tag at k is "</name>" for the start tag at start whose name is nameLength
    // bytes long (and the names can be compared as words).
    auto isOwnEndTag = [t, text, size](int start, int nameLength, int k) VARNOTTE_ALWAYS_INLINE {
        return k + nameLength + 10 <= size && t[k + 1] == '/' && t[k + 2 + nameLength] == '>' &&
               nameLength + 3 <= ElementRecord::kMaxEndTagLength &&
               SameNameBytes(text + start + 1, text + k + 2, nameLength);
    };
    int i = block.First(size);
    while (i < size) {
        // The common tags <name>, <name/>, <name attr="v"> and </name> directly; everything
        // else by readGeneral.
        const unsigned char first = t[i + 1];
        bool isStart = false;
        bool isEnd = false;
        bool isEmpty = false;
        bool isRead = false;
        int length = 0;
        int nameLength = 0;
        int end = i + 1; // behind the tag
        if (IsAsciiNameStart(first)) {
            // The name's first byte is no stop: the first stop behind it ends the name.
            bool isGreater;
            int j = NameStop(t, i + 2, size, isGreater);
            unsigned char c = '>';
            if (!isGreater) {
                c = t[j];
                if (c != '>') {
                    while (kPlainName.plain[c]) {
                        c = t[++j];
                    }
                }
            }
            nameLength = j - i - 1;
            if (c == '>') {
                isStart = true;
                end = j + 1;
            } else if (c == '/' && t[j + 1] == '>') {
                isStart = true;
                isEmpty = true;
                end = j + 2;
            } else if (IsXmlSpace(c)) {
                const int close = QuotedAttributesEnd(t, j, size, isEmpty);
                if (close > 0) {
                    isStart = true;
                    end = close + 1;
                }
            }
            length = end - i;
            if (isStart && count < fastLimit && nextFree < freeLimit &&
                (kOneSegment || length <= ElementRecord::kMaxStartTagLength)) {
                const int d = nextFree++;
                OpenTagStack::Entry& open = entries[count - 1];
                ElementRecord& record = segment[kOneSegment ? d : d - segmentFirst];
                const int level = parentLevel + count - 1;
                const int last = open.lastChild;
                record.start = static_cast<std::uint32_t>(i);
                record.length = static_cast<std::uint32_t>(length);
                record.tagLengths = static_cast<std::uint32_t>(length);
                record.flags = static_cast<std::uint32_t>(level) |
                               (last == 0 ? ElementRecord::kFirstChild : 0);
                record.parent = open.record;
                record.firstChild = 0;
                record.nextSibling = 0;
                record.prevSibling = last == 0 ? d : last;
                // The parent's first child, or the last child's next sibling.
                ElementRecord& linked = recordAt(last == 0 ? open.record : last);
                (last == 0 ? linked.firstChild : linked.nextSibling) = d;
                open.lastChild = d;
                if (!isEmpty) {
                    // Most elements hold text only: when the next tag is their end tag, the
                    // element is closed here as that end tag would close it below.
                    const int k = nextTag(end);
                    if (isOwnEndTag(i, nameLength, k)) {
                        record.length = static_cast<std::uint32_t>(k + nameLength + 3 - i);
                        record.SetTagLengths(length, nameLength + 3);
                        i = nextTag(k + nameLength + 3);
                        // Its next siblings are mostly of the same kind (an invoice's fields, an
                        // item line's values): while they are, and their end tag lies in the
                        // same block or begins the next, they are read here, with only the state
                        // such a run changes. Any other tag goes to the loop above as it stands.
                        int run = d;
                        while (i < size && nextFree < freeLimit && IsAsciiNameStart(t[i + 1])) {
                            bool plain;
                            const int stop = NameStop(t, i + 2, size, plain);
                            if (!plain) {
                                break;
                            }
                            const int n = stop - i - 1;
                            TagBlock peek = block;
                            int closing;
                            bool crosses = false;
                            if (!peek.Next(stop + 1, closing)) {
                                // The end tag may begin the next block; anything else is left
                                // to the main loop.
                                peek = tagStarts.Following();
                                if ((block.lessThan & (block.lessThan - 1)) != 0 ||
                                    peek.lessThan == 0) {
                                    break;
                                }
                                closing = peek.First(size);
                                crosses = true;
                            }
                            if (!isOwnEndTag(i, n, closing)) {
                                break;
                            }
                            if (crosses) {
                                tagStarts.Advance();
                            }
                            const int leaf = nextFree++;
                            ElementRecord& next = segment[kOneSegment ? leaf : leaf - segmentFirst];
                            next.start = static_cast<std::uint32_t>(i);
                            next.length = static_cast<std::uint32_t>(closing + n + 3 - i);
                            next.SetTagLengths(n + 2, n + 3);
                            next.flags = static_cast<std::uint32_t>(level);
                            next.parent = open.record;
                            next.firstChild = 0;
                            next.nextSibling = 0;
                            next.prevSibling = run;
                            recordAt(run).nextSibling = leaf;
                            run = leaf;
                            block = peek;
                            i = nextTag(closing + n + 3);
                        }
                        open.lastChild = run;
                    } else {
                        entries[count++] = OpenTagStack::Entry{d, i, nameLength, 0};
                        i = k;
                    }
                    continue;
                }
                isRead = true;
            }
        } else if (first == '/') {
            const OpenTagStack::Entry& open = entries[count - 1];
            const int n = open.nameLength;
            if (count > 1 && i + 3 + n <= size && t[i + 2 + n] == '>' &&
                n + 3 <= ElementRecord::kMaxEndTagLength &&
                SameBytes(text + open.start + 1, text + i + 2, n, i + n + 10 <= size)) {
                // </name> of the innermost open element: it simply closes.
                // The record starts where the entry does.
                ElementRecord& matched = recordAt(open.record);
                matched.length = static_cast<std::uint32_t>(i + n + 3 - open.start);
                matched.SetTagLengths(matched.StartTagLength(), n + 3);
                if (open.lastChild != 0) {
                    recordAt(matched.firstChild).prevSibling = open.lastChild;
                }
                if (isNamed) {
                    dropNamed(count);
                }
                --count;
                end = i + n + 3;
                isRead = true;
            } else {
                int j = i + 2;
                while (kPlainName.plain[t[j]]) {
                    ++j;
                }
                if (t[j] == '>') {
                    isEnd = true;
                    end = j + 1;
                }
            }
        } else if (first == '?') {
            // A processing instruction (the XML declaration) adds nothing to the index when it
            // ends: at the first "?>" whose ">" starts a character, as ScanNode reads it.
            for (int from = i + 2;;) {
                const int close = FindAtCharStart(t, from, size, '>');
                if (close >= size) {
                    break;
                }
                if (t[close - 1] == '?' && close > 2) {
                    end = close + 1;
                    isRead = true;
                    break;
                }
                from = close + 1;
            }
        }
        if (!isRead) {
            m_nextFree = nextFree;
            stack.SetCount(count);
            end = readGeneral(i, isStart, isEnd, length, nameLength, isEmpty, end);
            takeBack();
            if (end < 0) {
                break;
            }
        }
        i = nextTag(end);
    }
    m_nextFree = nextFree;
    stack.SetCount(count);
    closeNotEnded(1, -1, 0, 0);
    linkLastChild(stack.At(0));
    return m_nextFree > firstFree ? firstFree : 0;
}

} // namespace varnotte
