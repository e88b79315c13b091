// The software device's Base64 calls with arbitrary text, bytes and capacities.
// Input: two bytes of capacity, one byte of mode, then the text (or bytes) itself.
//
// Properties: neither call writes past the capacity it is given (guard bytes behind it stay);
// the decoder accepts exactly what a strict reference decoder accepts, with the same bytes;
// a refusal or a short buffer writes nothing; encoding then decoding gives the bytes back.
#include "common/fuzz_check.h"
#include "device/cryp_api.h"
#include "devicecore/result_codes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace varnotte::devicecore;

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

int SextetOf(char c) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - kAlphabet) : -1;
}

std::string WithoutSpace(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\0' || std::strchr(" \t\r\n\f\v", c) == nullptr) {
            s += c;
        }
    }
    return s;
}

// RFC 4648 with padding, white space skipped, non-zero pad bits refused.
bool ReferenceDecode(const std::string& text, std::vector<uint8_t>* out) {
    const std::string s = WithoutSpace(text);
    if (s.size() % 4 != 0) {
        return false;
    }
    out->clear();
    for (size_t q = 0; q < s.size(); q += 4) {
        const bool last = q + 4 == s.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) {
            char c = s[q + i];
            if (c == '=') {
                if (!last || i < 2) {
                    return false;
                }
                ++pad;
                v <<= 6;
                continue;
            }
            int x = SextetOf(c);
            if (x < 0 || pad > 0) {
                return false;
            }
            v = (v << 6) | static_cast<uint32_t>(x);
        }
        if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0)) {
            return false;
        }
        out->push_back(static_cast<uint8_t>(v >> 16));
        if (pad < 2) {
            out->push_back(static_cast<uint8_t>(v >> 8));
        }
        if (pad < 1) {
            out->push_back(static_cast<uint8_t>(v));
        }
    }
    return true;
}

struct CGuardedBuffer {
    explicit CGuardedBuffer(int32_t capacityBytes)
        : bytes(static_cast<size_t>(capacityBytes < 0 ? 0 : capacityBytes) + kGuardBytes, kGuard),
          capacity(capacityBytes) {}
    bool GuardsIntact() const {
        for (size_t i = static_cast<size_t>(capacity < 0 ? 0 : capacity); i < bytes.size(); ++i) {
            if (bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
    bool Untouched() const {
        for (uint8_t b : bytes) {
            if (b != kGuard) {
                return false;
            }
        }
        return true;
    }
    std::vector<uint8_t> bytes;
    int32_t capacity;
};

// Returns the decoded bytes when the call succeeded.
bool CheckDecode(const std::string& text, int32_t capacity, std::vector<uint8_t>* decoded) {
    // An exact-size copy, so that a read past the given length is caught.
    std::vector<char> input(text.begin(), text.end());
    CGuardedBuffer out(capacity);
    int32_t len = capacity;
    int32_t r = Crypt_Base64StringToBinary(input.data(), static_cast<int32_t>(input.size()),
                                           out.bytes.data(), &len);
    FUZZ_CHECK(out.GuardsIntact());
    if (capacity < 0) {
        FUZZ_CHECK(r == kInvalidArgument);
        return false;
    }
    std::vector<uint8_t> expected;
    if (!ReferenceDecode(text, &expected)) {
        FUZZ_CHECK(r == kBase64Invalid);
        FUZZ_CHECK(out.Untouched());
        return false;
    }
    if (expected.size() > static_cast<size_t>(capacity)) {
        FUZZ_CHECK(r == kBufferTooSmall);
        FUZZ_CHECK(len == static_cast<int32_t>(expected.size()));
        FUZZ_CHECK(out.Untouched());
        return false;
    }
    FUZZ_CHECK(r == kOk);
    FUZZ_CHECK(len == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), out.bytes.begin()));
    *decoded = expected;
    return true;
}

void CheckEncode(const std::vector<uint8_t>& bytes, int32_t capacity) {
    CGuardedBuffer out(capacity);
    int32_t len = capacity;
    int32_t r = Crypt_BinaryToBase64String(bytes.data(), static_cast<int32_t>(bytes.size()), 64,
                                           reinterpret_cast<char*>(out.bytes.data()), &len);
    FUZZ_CHECK(out.GuardsIntact());
    if (capacity < 0) {
        FUZZ_CHECK(r == kInvalidArgument);
        return;
    }
    const size_t textSize = (bytes.size() + 2) / 3 * 4;
    if (textSize + 1 > static_cast<size_t>(capacity)) {
        FUZZ_CHECK(r == kBufferTooSmall);
        FUZZ_CHECK(len == static_cast<int32_t>(textSize + 1));
        FUZZ_CHECK(out.Untouched());
        return;
    }
    FUZZ_CHECK(r == kOk);
    FUZZ_CHECK(len == static_cast<int32_t>(textSize));
    FUZZ_CHECK(out.bytes[textSize] == 0);
    const std::string text(reinterpret_cast<const char*>(out.bytes.data()), textSize);
    std::vector<uint8_t> back;
    FUZZ_CHECK(CheckDecode(text, static_cast<int32_t>(bytes.size()), &back));
    FUZZ_CHECK(back == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // 0xFFFF asks for a negative capacity; the rest spread over 0..8299.
    const unsigned raw = data[0] | (unsigned{data[1]} << 8);
    const int32_t capacity = raw == 0xFFFF ? -1 : static_cast<int32_t>(raw % 8300);
    const uint8_t mode = data[2];
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    std::vector<uint8_t> decoded;
    if (CheckDecode(text, capacity, &decoded)) {
        // The decoder takes one spelling per byte string: what it accepted re-encodes to the
        // same text with the white space removed.
        std::vector<char> encoded((decoded.size() + 2) / 3 * 4 + 1);
        int32_t len = static_cast<int32_t>(encoded.size());
        FUZZ_CHECK(Crypt_BinaryToBase64String(decoded.data(), static_cast<int32_t>(decoded.size()),
                                              64, encoded.data(), &len) == kOk);
        FUZZ_CHECK(std::string(encoded.data(), static_cast<size_t>(len)) == WithoutSpace(text));
    }
    if (mode & 1) {
        CheckEncode(std::vector<uint8_t>(text.begin(), text.end()), capacity);
    }
    return 0;
}
