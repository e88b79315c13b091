// ECDSA P-256 with SHA-256 on libgcrypt: key generation, signing with a private scalar held in
// secure memory, verification with a public key, and the DER form of the signature.
#ifndef VARNOTTE_SOFTDEVICE_EC_KEY_H
#define VARNOTTE_SOFTDEVICE_EC_KEY_H

#include "softdevice/secure_memory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnotte::softdevice {

constexpr size_t kPrivateKeySize = 32; // the scalar d, big-endian, zero-padded
constexpr size_t kPublicKeySize = 65;  // 04 || X || Y

struct CRawSignature {
    std::vector<uint8_t> r; // unsigned big-endian, no leading zero bytes
    std::vector<uint8_t> s;
};

// kOk, kOutOfSecureMemory or kInternalError.
int32_t GenerateKeyPair(CSecureBuffer* privateKey, std::vector<uint8_t>* publicKey);

// Signs a SHA-256 digest. kOk or kSignFailed.
int32_t SignDigest(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                   const uint8_t* digest, CRawSignature* signature);
// Signs SHA-256 of the bytes and gives the DER signature.
int32_t SignData(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                 const uint8_t* data, size_t size, std::vector<uint8_t>* derSignature);

// Verifies a DER signature over the bytes with a public key given as a canonical
// S-expression (as libksba returns it). kOk, kSignatureMismatch, kSignatureMalformed,
// kCertKeyUnsupported or kVerifyFailed.
int32_t VerifyData(const std::vector<uint8_t>& publicKeySexp, const uint8_t* derSignature,
                   size_t signatureSize, const uint8_t* data, size_t size);

std::vector<uint8_t> EncodeDerSignature(const CRawSignature& signature);
// Strict DER: SEQUENCE of two minimal positive INTEGERs of at most 32 value bytes, nothing
// after it.
bool DecodeDerSignature(const uint8_t* der, size_t size, CRawSignature* signature);

// The canonical S-expression of a P-256 public key.
std::vector<uint8_t> PublicKeySexp(const std::vector<uint8_t>& publicKey);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_EC_KEY_H
