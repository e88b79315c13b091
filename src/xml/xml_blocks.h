// The vector kernels of the XML reading, and all of them: for one block of the text, which
// bytes are "<" and which are GBK lead-range bytes (0x81-0xFE), bit n for byte n; where a tag
// name may end; where a scanned name ends; whether two names' bytes agree; whether a content
// holds markup or references; the length of a text. Each kernel is a pair, a portable version
// and an SSE2 one that the tests hold to it; the unsuffixed name is the one the build uses.
// Building with VARNOTTE_XML_PORTABLE_KERNELS uses the portable ones everywhere, and with
// VARNOTTE_XML_32_BIT_BLOCKS a 64-bit build reads the 32-byte blocks of the 32-bit one. Why
// each kernel has the shape it has, with the measurements, is in docs/performance.md.
#ifndef VARNOTTE_XML_XML_BLOCKS_H
#define VARNOTTE_XML_XML_BLOCKS_H

#include "text/gbk.h"
#include "xml/xml_bytes.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The SSE2 kernels are built wherever SSE2 exists (the tests compare them); they are used
// unless the portable ones are forced.
#if defined(__SSE2__) && !defined(VARNOTTE_XML_PORTABLE_KERNELS)
#define VARNOTTE_XML_USES_SSE2 1
#endif

// For the few hot paths where the compiler's inlining choice is measurably wrong.
#if defined(__GNUC__)
#define VARNOTTE_ALWAYS_INLINE __attribute__((always_inline))
#define VARNOTTE_NOINLINE __attribute__((noinline))
#else
#define VARNOTTE_ALWAYS_INLINE
#define VARNOTTE_NOINLINE
#endif

namespace varnotte {

// A block is as many bytes as a register has bits, so that each mask is one register: 64 on a
// 64-bit build, 32 on the 32-bit one (docs/performance.md, "Tuning of src/xml").
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(VARNOTTE_XML_32_BIT_BLOCKS)
using BlockBits = std::uint64_t;
#else
using BlockBits = std::uint32_t;
#endif
constexpr int kBlockBytes = static_cast<int>(8 * sizeof(BlockBits));

struct BlockMasks {
    BlockBits lessThan;
    BlockBits lead;
};

inline BlockMasks ScanBlockPortable(const unsigned char* block) {
    BlockMasks masks{0, 0};
    for (int n = 0; n < kBlockBytes; ++n) {
        masks.lessThan |= static_cast<BlockBits>(block[n] == '<') << n;
        masks.lead |= static_cast<BlockBits>(IsGbkLeadByte(block[n])) << n;
    }
    return masks;
}

#if defined(__SSE2__)
inline BlockMasks ScanBlockSse2(const unsigned char* block) {
    const __m128i lessThan = _mm_set1_epi8('<');
    // 0x81-0xFE less one is 0x80-0xFD: below -2 as a signed byte, which no other byte is.
    const __m128i minusOne = _mm_set1_epi8(-1);
    const __m128i minusTwo = _mm_set1_epi8(-2);
    BlockMasks masks{0, 0};
#pragma GCC unroll 4
    for (int part = 0; part < kBlockBytes / 16; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        masks.lessThan |= static_cast<BlockBits>(static_cast<std::uint32_t>(
                              _mm_movemask_epi8(_mm_cmpeq_epi8(v, lessThan))))
                          << (16 * part);
        masks.lead |= static_cast<BlockBits>(static_cast<std::uint32_t>(
                          _mm_movemask_epi8(_mm_cmpgt_epi8(minusTwo, _mm_add_epi8(v, minusOne)))))
                      << (16 * part);
    }
    return masks;
}
#endif

inline BlockMasks ScanBlock(const unsigned char* block) {
#if defined(VARNOTTE_XML_USES_SSE2)
    return ScanBlockSse2(block);
#else
    return ScanBlockPortable(block);
#endif
}

// Where a tag name may end within the 16 bytes from p: the index of the first byte of the class
// kMayEndTagName (a name's end, or a byte that needs a closer look: a control or double-byte
// character, the text's end), or 16; isGreater tells whether that byte is ">". available is
// the number of bytes readable from p; fewer than 16 are read one by one.
inline int NameStopPortable(const unsigned char* p, int available, bool& isGreater) {
    const int n = available < 16 ? available : 16;
    for (int k = 0; k < n; ++k) {
        if (IsByteOf(p[k], kMayEndTagName)) {
            isGreater = p[k] == '>';
            return k;
        }
    }
    isGreater = false;
    return n;
}

#if defined(__SSE2__)
inline int NameStopSse2(const unsigned char* p, int available, bool& isGreater) {
    if (available < 16) {
        return NameStopPortable(p, available, isGreater);
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i greater = _mm_cmpeq_epi8(v, _mm_set1_epi8('>'));
    // As signed bytes, 0x80 and above are negative: below 0x21 with the control bytes.
    const __m128i stops =
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), greater));
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(stops));
    if (mask == 0) {
        isGreater = false;
        return 16;
    }
    // From the same vector, so that the caller need not wait for a load of the byte.
    const auto greaterMask = static_cast<std::uint32_t>(_mm_movemask_epi8(greater));
    isGreater = (greaterMask & mask & (0u - mask)) != 0;
    return __builtin_ctz(mask);
}
#endif

inline int NameStop(const unsigned char* p, int available, bool& isGreater) {
#if defined(VARNOTTE_XML_USES_SSE2)
    return NameStopSse2(p, available, isGreater);
#else
    return NameStopPortable(p, available, isGreater);
#endif
}

// The length of the name at text as a scanned name is read behind white space: up to the first
// byte of the class kScannedNameEnd (the text's end among them), double-byte characters whole;
// such a byte in first place is a name of its own. readable is the number of bytes readable
// from text.
inline int ScannedNameLengthPortable(const char* text, int readable) {
    static_cast<void>(readable);
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    if (t[0] != 0 && IsByteOf(t[0], kScannedNameEnd)) {
        return 1;
    }
    int k = 0;
    while (!IsByteOf(t[k], kScannedNameEnd)) {
        k += CharLength(text, k);
    }
    return k;
}

#if defined(__SSE2__)
// Sixteen bytes in one step, the mask in a 32-bit register.
VARNOTTE_ALWAYS_INLINE inline int ScannedNameLengthSse2(const char* text, int readable) {
    if (readable < 16) {
        return ScannedNameLengthPortable(text, readable);
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // The bytes that may end a name or need a closer look: below 0x22 (white space, "!", the
    // end) and from 0x80 (double-byte characters) as signed bytes, "<=>?", "/" and "\\".
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x22));
    const __m128i angle =
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x7C)), _mm_set1_epi8(0x3C));
    const __m128i slashes =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const auto mask = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, angle), slashes)));
    if ((mask & 1u) != 0) {
        return ScannedNameLengthPortable(text, readable);
    }
    // The bytes before the first such byte are single-byte characters of the name.
    int k = mask != 0 ? __builtin_ctz(mask) : 16;
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    while (!IsByteOf(t[k], kScannedNameEnd)) {
        k += CharLength(text, k);
    }
    return k;
}
#endif

VARNOTTE_ALWAYS_INLINE inline int ScannedNameLength(const char* text, int readable) {
#if defined(VARNOTTE_XML_USES_SSE2)
    return ScannedNameLengthSse2(text, readable);
#else
    return ScannedNameLengthPortable(text, readable);
#endif
}

// Whether the length bytes at a and at b are the same. available is the number of bytes
// readable from both; a name of up to 16 bytes with 16 readable is compared in one step, as an
// end tag's name usually is with its element's.
inline bool SameBytesPortable(const unsigned char* a, const unsigned char* b, int length,
                              int available) {
    static_cast<void>(available);
    return std::memcmp(a, b, static_cast<std::size_t>(length)) == 0;
}

#if defined(__SSE2__)
inline bool SameBytesSse2(const unsigned char* a, const unsigned char* b, int length,
                          int available) {
    if (length > 16 || available < 16) {
        return SameBytesPortable(a, b, length, available);
    }
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const auto differ = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
    return (differ & ((1u << length) - 1u)) == 0;
}
#endif

inline bool SameBytes(const unsigned char* a, const unsigned char* b, int length, int available) {
#if defined(VARNOTTE_XML_USES_SSE2)
    return SameBytesSse2(a, b, length, available);
#else
    return SameBytesPortable(a, b, length, available);
#endif
}

// Whether text[0, length) holds a "<" or an "&", the bytes that make an element's content more
// than a plain copy. readableBefore bytes in front of text belong to the same buffer, so that a
// short content is read as the 16 bytes ending with it.
inline bool HasMarkupOrReferencePortable(const char* text, int length, int readableBefore) {
    static_cast<void>(readableBefore);
    for (int b = 0; b < length; ++b) {
        if (text[b] == '<' || text[b] == '&') {
            return true;
        }
    }
    return false;
}

#if defined(__SSE2__)
inline bool HasMarkupOrReferenceSse2(const char* text, int length, int readableBefore) {
    const __m128i lessThan = _mm_set1_epi8('<');
    const __m128i ampersand = _mm_set1_epi8('&');
    auto found = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, lessThan), _mm_cmpeq_epi8(v, ampersand))));
    };
    int k = 0;
    for (; k + 16 <= length; k += 16) {
        if (found(text + k) != 0) {
            return true;
        }
    }
    const int rest = length - k;
    if (rest == 0) {
        return false;
    }
    if (k > 0 || readableBefore >= 16 - rest) {
        // The last 16 bytes: the rest are their high bits.
        return (found(text + length - 16) >> (16 - rest)) != 0;
    }
    return HasMarkupOrReferencePortable(text, length, readableBefore);
}
#endif

inline bool HasMarkupOrReference(const char* text, int length, int readableBefore) {
#if defined(VARNOTTE_XML_USES_SSE2)
    return HasMarkupOrReferenceSse2(text, length, readableBefore);
#else
    return HasMarkupOrReferencePortable(text, length, readableBefore);
#endif
}

// The length of a zero-terminated text.
inline std::size_t TextLengthPortable(const char* text) { return std::strlen(text); }

#if defined(__SSE2__)
// Sixteen bytes a step. Every load is 16-byte aligned, so none reaches into a page that the text
// does not reach.
inline std::size_t TextLengthSse2(const char* text) {
    const unsigned misalign = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text) & 15);
    const __m128i* block = reinterpret_cast<const __m128i*>(text - misalign);
    const __m128i zero = _mm_setzero_si128();
    unsigned zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero))) >>
        misalign;
    if (zeros != 0) {
        return static_cast<std::size_t>(__builtin_ctz(zeros));
    }
    do {
        ++block;
        zeros =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
    } while (zeros == 0);
    return static_cast<std::size_t>(reinterpret_cast<const char*>(block) - text) +
           static_cast<std::size_t>(__builtin_ctz(zeros));
}
#endif

// glibc's strlen is vectorised already; the Windows C runtimes' is not (docs/performance.md,
// "Tuning of src/xml").
inline std::size_t TextLength(const char* text) {
#if defined(VARNOTTE_XML_USES_SSE2) && defined(_WIN32)
    return TextLengthSse2(text);
#else
    return TextLengthPortable(text);
#endif
}

// Which bytes of a block are trail bytes of double-byte characters, from its lead mask and
// whether its first byte is a trail (carry, updated for the next block). A run of lead-range
// bytes begins at a character start (the byte before it ends a character), so its bytes pair
// up from there: a run that starts at an even bit has its trails at odd bits, up to the byte
// after the run, and the other way round. Adding each odd-bit run start clears the runs that
// start at odd bits, which tells the two kinds apart without a loop.
inline BlockBits TrailBytes(BlockBits lead, bool& carry) {
    const BlockBits evenBits = static_cast<BlockBits>(0x5555555555555555ull);
    const BlockBits oddBits = ~evenBits;
    const BlockBits carried = carry ? 1 : 0;
    lead &= ~carried;
    const BlockBits runStarts = lead & ~(lead << 1);
    const BlockBits evenRuns = (lead + (runStarts & oddBits)) & lead;
    const BlockBits oddRuns = lead & ~evenRuns;
    carry = (oddRuns >> (kBlockBytes - 1)) != 0;
    return ((evenRuns << 1) & oddBits) | ((oddRuns << 1) & evenBits) | carried;
}

// The lowest set bit of a mask that is not 0.
inline int LowestBit(BlockBits mask) {
    if (sizeof(BlockBits) > 4) {
        return __builtin_ctzll(mask);
    }
    return __builtin_ctz(static_cast<std::uint32_t>(mask));
}

} // namespace varnotte

#endif // VARNOTTE_XML_XML_BLOCKS_H
