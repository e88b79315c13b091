// GetCertInfo of the software device's certificate library on arbitrary certificate bytes,
// every item selector, arbitrary text capacities.
// Input: one selector byte, two bytes of capacity, then the certificate bytes.
//
// Properties: nothing is written past the capacity (guard bytes behind it stay); a text that
// fits is the same text a roomy buffer gets, zero-terminated, with its length; one that does not
// fit writes nothing and reports the size needed; a failure is the same failure whatever the
// capacity; item 71 is the certificate's own bytes in Base64.
#include "common/fuzz_check.h"
#include "device/cryp_api.h"
#include "devicecore/result_codes.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace varnotte::devicecore;

namespace {

constexpr char kGuard = '\x5A';
constexpr size_t kGuardBytes = 32;
constexpr int32_t kRoomy = 1 << 16; // holds any item of the certificates the fuzzer makes
const int32_t kItems[] = {21, 22, 25, 27, 71, 83, 84};

struct CItemCall {
    int32_t result = 0;
    int32_t len = 0;
    std::vector<char> text;
};

CItemCall Call(const std::vector<unsigned char>& cert, int32_t item, int32_t capacity) {
    CItemCall call;
    call.text.assign(static_cast<size_t>(capacity < 0 ? 0 : capacity) + kGuardBytes, kGuard);
    call.len = capacity;
    int32_t reserved = 0;
    call.result = GetCertInfo(static_cast<int32_t>(cert.size()), cert.data(), item, &reserved,
                              &call.len, call.text.data());
    for (size_t i = static_cast<size_t>(capacity < 0 ? 0 : capacity); i < call.text.size(); ++i) {
        FUZZ_CHECK(call.text[i] == kGuard);
    }
    return call;
}

bool Untouched(const CItemCall& call) {
    for (char c : call.text) {
        if (c != kGuard) {
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> DecodeBase64(const char* text, int32_t size) {
    std::vector<unsigned char> out(static_cast<size_t>(size) + 1);
    int32_t len = static_cast<int32_t>(out.size());
    FUZZ_CHECK(Crypt_Base64StringToBinary(text, size, out.data(), &len) == kOk);
    out.resize(static_cast<size_t>(len));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // Selectors: the seven items, then any value around them, then large and negative ones.
    const uint8_t pick = data[0];
    int32_t item = pick < 7 * 16 ? kItems[pick % 7] : static_cast<int32_t>(pick) - 0x80;
    if (pick == 0xFF) {
        item = INT32_MIN;
    }
    const unsigned raw = data[1] | (unsigned{data[2]} << 8);
    const int32_t capacity = raw == 0xFFFF ? -1 : static_cast<int32_t>(raw % 8300);
    // An exact-size copy, so that a read past the given length is caught.
    const std::vector<unsigned char> cert(data + 3, data + size);

    const CItemCall full = Call(cert, item, kRoomy);
    const CItemCall cut = Call(cert, item, capacity);
    if (full.result != kOk) {
        FUZZ_CHECK(Untouched(full));
        FUZZ_CHECK(Untouched(cut));
        FUZZ_CHECK(cut.result == full.result || (capacity < 0 && cut.result == kInvalidArgument));
        return 0;
    }
    FUZZ_CHECK(full.len >= 0 && full.len < kRoomy);
    FUZZ_CHECK(full.text[static_cast<size_t>(full.len)] == '\0');
    FUZZ_CHECK(std::strlen(full.text.data()) == static_cast<size_t>(full.len));
    if (capacity < 0) {
        FUZZ_CHECK(cut.result == kInvalidArgument);
    } else if (full.len + 1 > capacity) {
        FUZZ_CHECK(cut.result == kBufferTooSmall);
        FUZZ_CHECK(cut.len == full.len + 1);
        FUZZ_CHECK(Untouched(cut));
    } else {
        FUZZ_CHECK(cut.result == kOk);
        FUZZ_CHECK(cut.len == full.len);
        FUZZ_CHECK(std::memcmp(cut.text.data(), full.text.data(), full.len + 1u) == 0);
    }
    if (item == 71) {
        FUZZ_CHECK(DecodeBase64(full.text.data(), full.len) == cert);
    }
    return 0;
}
