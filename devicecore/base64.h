// Base64 (RFC 4648 alphabet, with padding, no line breaks). The decoder ignores white space and
// refuses every other character outside the alphabet, misplaced padding and non-zero pad bits.
#ifndef VARNOTTE_DEVICECORE_BASE64_H
#define VARNOTTE_DEVICECORE_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::devicecore {

std::string Base64Encode(const uint8_t* data, size_t size);

// kOk with the bytes in *out, or kBase64Invalid.
int32_t Base64Decode(const char* text, size_t size, std::vector<uint8_t>* out);

// Copies bytes into a caller's buffer of *capacity bytes: kBufferTooSmall (nothing written,
// *capacity set to the size needed) when they do not fit, else kOk with *capacity set to the
// count written. With terminate, a zero follows the bytes and must fit too (not counted).
int32_t CopyOut(const void* bytes, size_t size, bool terminate, void* buffer, int32_t* capacity);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_BASE64_H
