// A structural check of DER bytes before OpenSSL's decoder sees them: what reaches a decoder of
// the size and shape of a certificate is only ever well-nested DER, whatever the decoder
// accepts on its own (trailing bytes, indefinite lengths).
#ifndef VARNOTTE_DEVICECORE_DER_CHECK_H
#define VARNOTTE_DEVICECORE_DER_CHECK_H

#include <cstddef>
#include <cstdint>

namespace varnotte::devicecore {

// True when the bytes are exactly one SEQUENCE whose tags and definite lengths nest: every
// constructed element, at every depth, is filled exactly by whole elements, and nothing
// follows the outer one. Contents of primitive elements are not looked into.
bool IsWellNestedDerSequence(const uint8_t* der, size_t size);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_DER_CHECK_H
