// RSA public keys from certificates: PKCS #1 v1.5 signatures with SHA-256, as issued tokens
// that hold RSA keys make them (CKM_SHA256_RSA_PKCS).
#ifndef VARNOTTE_DEVICECORE_RSA_KEY_H
#define VARNOTTE_DEVICECORE_RSA_KEY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnotte::devicecore {

// Moduli below this are refused: they no longer protect a signature.
constexpr unsigned kMinRsaBits = 2048;
constexpr unsigned kMaxRsaBits = 16384;

// True when the canonical S-expression is an RSA public key.
bool IsRsaPublicKey(const std::vector<uint8_t>& publicKeySexp);

// Verifies a signature (the big-endian integer, as long as the modulus) over SHA-256 of the
// bytes. kOk, kSignatureMismatch, kSignatureMalformed, kCertKeyUnsupported or kVerifyFailed.
int32_t VerifyRsaData(const std::vector<uint8_t>& publicKeySexp, const uint8_t* signature,
                      size_t signatureSize, const uint8_t* data, size_t size);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_RSA_KEY_H
