/*
 * Checks raw pointers and lengths, passes them to the core functions and hands their result codes
 * back. Each call validates before it casts a signed length to size_t, so a negative length cannot
 * turn into a huge one.
 */
#include "devicecore/shared_calls.h"

#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/result_codes.h"

#include <cstring>
#include <vector>

namespace varnotte::devicecore {
namespace {

constexpr int32_t kBase64NoLineBreaks = 64;

} // namespace

// Null is accepted only with length 0: (null, 0) passes, while (null, 5) and (p, -1) do not.
bool IsValidBuffer(const void* p, int32_t size) { return size >= 0 && (size == 0 || p != nullptr); }

int32_t BinaryToBase64Call(const unsigned char* data, int32_t dataLen, int32_t flags, char* text,
                           int32_t* textLen) {
    // textLen is tested before it is dereferenced; on entry it gives the size of text.
    if (!IsValidBuffer(data, dataLen) || textLen == nullptr || !IsValidBuffer(text, *textLen)) {
        return kInvalidArgument;
    }
    if (flags != kBase64NoLineBreaks) {
        return kBase64FlagsUnsupported;
    }
    std::string encoded = Base64Encode(data, static_cast<size_t>(dataLen));
    return CopyOut(encoded.data(), encoded.size(), true, text, textLen);
}

int32_t Base64ToBinaryCall(const char* text, int32_t textLen, unsigned char* data,
                           int32_t* dataLen) {
    if (!IsValidBuffer(text, textLen) || dataLen == nullptr || !IsValidBuffer(data, *dataLen)) {
        return kInvalidArgument;
    }
    std::vector<uint8_t> decoded;
    int32_t r = Base64Decode(text, static_cast<size_t>(textLen), &decoded);
    if (r != kOk) {
        return r;
    }
    return CopyOut(decoded.data(), decoded.size(), false, data, dataLen);
}

int32_t VerifyWithCertificateCall(const unsigned char* signature, int32_t signatureLen,
                                  const unsigned char* data, int32_t dataLen,
                                  const unsigned char* cert, int32_t certLen) {
    if (!IsValidBuffer(signature, signatureLen) || !IsValidBuffer(data, dataLen) ||
        !IsValidBuffer(cert, certLen)) {
        return kInvalidArgument;
    }
    CPublicKey key;
    // A certificate that yields no key ends the call with its own code, before the signature is
    // looked at.
    int32_t r = CachedCertificatePublicKey(cert, static_cast<size_t>(certLen), &key);
    if (r != kOk) {
        return r;
    }
    return key.Verify(signature, static_cast<size_t>(signatureLen), data,
                      static_cast<size_t>(dataLen));
}

// Returns 0 and leaves the buffer untouched when there is nothing to copy or no room at all.
int32_t CopyMessageCall(const std::string& message, char* buffer, int32_t capacity) {
    if (message.empty() || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    // Cut at a character boundary: a GBK lead byte takes its trail byte with it.
    size_t n = 0;
    // With two two-byte characters, capacity 5 takes 4 bytes and a terminator, capacity 4 takes 4
    // bytes and no terminator, and capacity 3 takes the first character and a terminator. Callers
    // must go by the returned count.
    while (n < message.size()) {
        size_t step = static_cast<unsigned char>(message[n]) >= 0x81 ? 2 : 1;
        if (n + step > static_cast<size_t>(capacity)) {
            break;
        }
        n += step;
    }
    std::memcpy(buffer, message.data(), n);
    if (n < static_cast<size_t>(capacity)) {
        buffer[n] = '\0';
    }
    return static_cast<int32_t>(n);
}

} // namespace varnotte::devicecore
