/*
 * Turns bytes into Base64 text and back, and hands results to callers that own a fixed buffer.
 * Both directions work on 24-bit groups, three bytes against four characters. The decoder is
 * strict, so apart from white space a byte string has just one accepted spelling. The functions
 * share no state beyond the constant alphabet.
 */
#include "devicecore/base64.h"

#include "devicecore/result_codes.h"

#include <climits>
#include <cstring>

namespace varnotte::devicecore {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as well, so the decoder has to handle padding before it calls this.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

std::string Base64Encode(const uint8_t* data, size_t size) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    // One byte left fills the top 8 of 24 bits; two characters carry 12, so the low 4 are zero, as
    // the decoder demands.
    if (size - i == 1) {
        uint32_t v = uint32_t{data[i]} << 16;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += "==";
    } else if (size - i == 2) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

// On failure *out may still hold the bytes decoded so far, so use it only after kOk.
int32_t Base64Decode(const char* text, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    out->reserve(size / 4 * 3);
    int quad[4];
    int filled = 0;
    int padding = 0;    // '=' seen in the current quantum
    bool ended = false; // a padded quantum closed the text
    for (size_t i = 0; i < size; ++i) {
        char c = text[i];
        // Skipped before the check of ended, so a line break after the padding is accepted.
        if (IsSpace(c)) {
            continue;
        }
        if (ended) {
            return kBase64Invalid; // nothing may follow the padding
        }
        if (c == '=') {
            // A byte needs two characters, so '=' can stand only in the third or fourth place.
            if (filled < 2) {
                return kBase64Invalid;
            }
            ++padding;
            quad[filled++] = 0;
        } else {
            int v = SextetOf(c);
            if (v < 0 || padding > 0) {
                return kBase64Invalid;
            }
            quad[filled++] = v;
        }
        if (filled == 4) {
            uint32_t v = (uint32_t(quad[0]) << 18) | (uint32_t(quad[1]) << 12) |
                         (uint32_t(quad[2]) << 6) | uint32_t(quad[3]);
            out->push_back(static_cast<uint8_t>(v >> 16));
            // "QQ==" gives 0x410000, the byte 0x41; "QR==" gives 0x411000, whose leftover bits are
            // refused.
            if (padding < 2) {
                out->push_back(static_cast<uint8_t>(v >> 8));
            } else if ((v & 0xFFFF) != 0) {
                return kBase64Invalid; // pad bits must be zero
            }
            if (padding < 1) {
                out->push_back(static_cast<uint8_t>(v));
            } else if ((v & 0xFF) != 0) {
                return kBase64Invalid;
            }
            ended = padding > 0;
            filled = 0;
            padding = 0;
        }
    }
    if (filled != 0) {
        return kBase64Invalid; // padding is required
    }
    return kOk;
}

int32_t CopyOut(const void* bytes, size_t size, bool terminate, void* buffer, int32_t* capacity) {
    // A null buffer is allowed with a capacity of 0, which lets a caller ask for the size first.
    if (capacity == nullptr || *capacity < 0 || (buffer == nullptr && *capacity > 0)) {
        return kInvalidArgument;
    }
    size_t needed = size + (terminate ? 1 : 0);
    if (needed > static_cast<size_t>(INT32_MAX)) {
        return kBufferTooSmall;
    }
    // With terminate, 5 bytes need 6: a capacity of 5 comes back as 6, while success reports 5.
    if (needed > static_cast<size_t>(*capacity)) {
        *capacity = static_cast<int32_t>(needed);
        return kBufferTooSmall;
    }
    // Nothing is copied for size 0, when either pointer may be null.
    if (size > 0) {
        std::memcpy(buffer, bytes, size);
    }
    if (terminate) {
        static_cast<char*>(buffer)[size] = '\0';
    }
    *capacity = static_cast<int32_t>(size);
    return kOk;
}

} // namespace varnotte::devicecore
