// The vector work of the element index, and all of it: for one block of the text, which bytes
// are "<" and which are GBK lead-range bytes (0x81-0xFE), bit n for byte n; and where a
// tag name may end among the next 16 bytes. The pass finds its tags from the masks alone, so
// text between tags costs a few instructions per block, and reads a name without a loop whose
// end the processor cannot foresee. Each kernel has a portable version that the tests hold the
// SSE2 one to; the unsuffixed name is the one the build has.
#ifndef VARNOTTE_XML_XML_BLOCKS_H
#define VARNOTTE_XML_XML_BLOCKS_H

#include "text/gbk.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnotte {

// A block is as many bytes as a register has bits, so that each mask is one register: 64 on a
// 64-bit build, 32 on the 32-bit one, whose 64-bit masks would take two registers and twice the
// instructions.
#if UINTPTR_MAX > 0xFFFFFFFFu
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
#if defined(__SSE2__)
    return ScanBlockSse2(block);
#else
    return ScanBlockPortable(block);
#endif
}

// Where a tag name may end within the 16 bytes from p: the index of the first byte that is up to
// 0x20, from 0x80, "/" or ">", or 16; isGreater tells whether that byte is ">". Those are the bytes
// that end a name or need a closer look (white space, a double-byte character, the text's end); a
// name runs over the rest as it stands. available is the number of bytes readable from p; fewer
// than 16 are read one by one.
inline bool MayEndName(unsigned char c) { return c <= 0x20 || c >= 0x80 || c == '/' || c == '>'; }

inline int NameStopPortable(const unsigned char* p, int available, bool& isGreater) {
    const int n = available < 16 ? available : 16;
    for (int k = 0; k < n; ++k) {
        if (MayEndName(p[k])) {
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
#if defined(__SSE2__)
    return NameStopSse2(p, available, isGreater);
#else
    return NameStopPortable(p, available, isGreater);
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
#if defined(__SSE2__)
    return SameBytesSse2(a, b, length, available);
#else
    return SameBytesPortable(a, b, length, available);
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
#if UINTPTR_MAX > 0xFFFFFFFFu
    return __builtin_ctzll(mask);
#else
    return __builtin_ctz(mask);
#endif
}

} // namespace varnotte

#endif // VARNOTTE_XML_XML_BLOCKS_H
