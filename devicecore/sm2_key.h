// SM2 signatures with SM3 on the curve sm2p256v1 (GB/T 32918.2, GB/T 32905), on libgcrypt: the
// signer's identity hash Z, the message digest SM3(Z || M), signing with a private scalar held
// in secure memory and verification with a public key. Signatures are the DER SEQUENCE of r and
// s, as for ECDSA (ec_key.h), and keys the same 32-byte scalar and 65-byte point.
#ifndef VARNOTTE_DEVICECORE_SM2_KEY_H
#define VARNOTTE_DEVICECORE_SM2_KEY_H

#include "devicecore/ec_key.h"
#include "devicecore/secure_memory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varnotte::devicecore {

extern const CEcScheme kSm2Scheme;

// The identity every signer of ours uses, and the one a verifier assumes when none is agreed.
constexpr std::string_view kSm2DefaultUserId = "1234567812345678";

constexpr size_t kSm3DigestSize = 32;

void Sm3(const uint8_t* data, size_t size, uint8_t* digest);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), ENTL the identity's length in bits (two
// bytes, big-endian). False for a point that is not 04 || X || Y or an identity of 8192 bytes
// or more (its length in bits would not fit ENTL).
bool Sm2IdentityHash(const std::vector<uint8_t>& publicKey, std::string_view userId, uint8_t* z);

// e = SM3(Z || M), the value that is signed.
bool Sm2MessageDigest(const std::vector<uint8_t>& publicKey, std::string_view userId,
                      const uint8_t* data, size_t size, uint8_t* digest);

// kOk, kOutOfSecureMemory or kInternalError.
int32_t GenerateSm2KeyPair(CSecureBuffer* privateKey, std::vector<uint8_t>* publicKey);

// Signs the bytes under the default identity and gives the DER signature. kOk or kSignFailed.
int32_t Sm2SignData(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                    const uint8_t* data, size_t size, std::vector<uint8_t>* derSignature);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_SM2_KEY_H
