// The bodies of the device library calls that do not depend on where the key lives: Base64,
// messages and verification from a certificate. The software device and the PKCS#11 bridge
// export them alike.
#ifndef VARNOTTE_DEVICECORE_SHARED_CALLS_H
#define VARNOTTE_DEVICECORE_SHARED_CALLS_H

#include <cstdint>
#include <string>

namespace varnotte::devicecore {

bool IsValidBuffer(const void* p, int32_t size);

int32_t BinaryToBase64Call(const unsigned char* data, int32_t dataLen, int32_t flags, char* text,
                           int32_t* textLen);
int32_t Base64ToBinaryCall(const char* text, int32_t textLen, unsigned char* data,
                           int32_t* dataLen);
// Verifies with the certificate's public key (P-256 or RSA).
int32_t VerifyWithCertificateCall(const unsigned char* signature, int32_t signatureLen,
                                  const unsigned char* data, int32_t dataLen,
                                  const unsigned char* cert, int32_t certLen);
// Copies a GBK message into a caller's buffer, cut at a character boundary; the byte count.
int32_t CopyMessageCall(const std::string& message, char* buffer, int32_t capacity);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_SHARED_CALLS_H
