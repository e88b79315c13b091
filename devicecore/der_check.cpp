#include "devicecore/der_check.h"

namespace varnotte::devicecore {
namespace {

// Deeper than any certificate; bounds the recursion on hostile bytes.
constexpr int kMaxDepth = 32;

// Reads one element header at der[pos]; false when it does not fit in end. On success pos is
// the first content byte and length its size, known to fit.
bool ReadHeader(const uint8_t* der, size_t end, size_t& pos, bool& isConstructed, size_t& length) {
    if (pos >= end) {
        return false;
    }
    const uint8_t tag = der[pos++];
    isConstructed = (tag & 0x20) != 0;
    if ((tag & 0x1F) == 0x1F) { // high tag number: base-128 digits, the last without bit 8
        int digits = 0;
        do {
            if (pos >= end || ++digits > 4) {
                return false;
            }
        } while ((der[pos++] & 0x80) != 0);
    }
    if (pos >= end) {
        return false;
    }
    const uint8_t first = der[pos++];
    if (first < 0x80) {
        length = first;
    } else {
        const size_t count = first & 0x7F;
        if (count == 0 || count > 4 || end - pos < count) { // 0: indefinite, not DER
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | der[pos++];
        }
    }
    return length <= end - pos;
}

// The elements of der[pos, end) fill it exactly, each nested well.
bool AreWellNested(const uint8_t* der, size_t pos, size_t end, int depth) {
    if (depth > kMaxDepth) {
        return false;
    }
    while (pos < end) {
        bool isConstructed = false;
        size_t length = 0;
        if (!ReadHeader(der, end, pos, isConstructed, length)) {
            return false;
        }
        if (isConstructed && !AreWellNested(der, pos, pos + length, depth + 1)) {
            return false;
        }
        pos += length;
    }
    return true;
}

} // namespace

bool IsWellNestedDerSequence(const uint8_t* der, size_t size) {
    if (der == nullptr || size < 2 || der[0] != 0x30) {
        return false;
    }
    size_t pos = 0;
    bool isConstructed = false;
    size_t length = 0;
    return ReadHeader(der, size, pos, isConstructed, length) && pos + length == size &&
           AreWellNested(der, pos, size, 1);
}

} // namespace varnotte::devicecore
