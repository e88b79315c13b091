// ECDSA P-256 with SHA-256: key generation and signing on OpenSSL with a private scalar held in
// the secure heap (ec_private_key.h), and the DER form of the signature; verification is
// public_key.h's. The operations take a scheme, so that SM2 (sm2_key.h) shares them.
#ifndef VARNOTTE_DEVICECORE_EC_KEY_H
#define VARNOTTE_DEVICECORE_EC_KEY_H

#include "devicecore/ec_private_key.h"
#include "devicecore/secure_memory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnotte::devicecore {

constexpr size_t kPrivateKeySize = 32; // the scalar d, big-endian, zero-padded
constexpr size_t kPublicKeySize = 65;  // 04 || X || Y

struct CRawSignature {
    std::vector<uint8_t> r; // unsigned big-endian, no leading zero bytes
    std::vector<uint8_t> s;
};

// What differs between the signature schemes on 256-bit prime curves.
struct CEcScheme {
    CEcCurve signingCurve = CEcCurve::kP256; // the key and equations signing uses
};
extern const CEcScheme kEcdsaP256Scheme;

// kOk, kOutOfSecureMemory or kInternalError.
int32_t GenerateKeyPair(CSecureBuffer* privateKey, std::vector<uint8_t>* publicKey);
int32_t GenerateKeyPair(const CEcScheme& scheme, CSecureBuffer* privateKey,
                        std::vector<uint8_t>* publicKey);

// The public point (04 || X || Y) of a private scalar on the scheme's curve. kOk or
// kInternalError.
int32_t PublicKeyOf(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                    std::vector<uint8_t>* publicKey);

// Signs a SHA-256 digest. kOk or kSignFailed.
int32_t SignDigest(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                   const uint8_t* digest, CRawSignature* signature);
// Signs the scheme's 32-byte digest. kOk or kSignFailed.
int32_t SignDigest(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                   const std::vector<uint8_t>& publicKey, const uint8_t* digest,
                   CRawSignature* signature);
// The DER signature over the scheme's 32-byte digest. kOk or kSignFailed.
int32_t SignDataDigest(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                       const std::vector<uint8_t>& publicKey, const uint8_t* digest,
                       std::vector<uint8_t>* derSignature);
// Signs SHA-256 of the bytes and gives the DER signature.
int32_t SignData(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                 const uint8_t* data, size_t size, std::vector<uint8_t>* derSignature);

std::vector<uint8_t> EncodeDerSignature(const CRawSignature& signature);
// Strict DER: SEQUENCE of two minimal positive INTEGERs of at most 32 value bytes, nothing
// after it.
bool DecodeDerSignature(const uint8_t* der, size_t size, CRawSignature* signature);

// The canonical S-expression of a P-256 public key.
std::vector<uint8_t> PublicKeySexp(const std::vector<uint8_t>& publicKey);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_EC_KEY_H
