// The token's key algorithm, and the one place where key generation, signing and verification
// pick their implementation by it. A new algorithm is an enumerator, its name and id, and one
// case in each switch of key_algorithm.cpp.
#ifndef VARNOTTE_DEVICECORE_KEY_ALGORITHM_H
#define VARNOTTE_DEVICECORE_KEY_ALGORITHM_H

#include "devicecore/certificate.h"
#include "devicecore/secure_memory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varnotte::devicecore {

// Stored in the token's info file: the numbers never change meaning.
enum class CKeyAlgorithm : uint32_t {
    kP256 = 1, // ECDSA P-256 over SHA-256
    kSm2 = 2,  // SM2 on sm2p256v1 over SM3(Z || M), Z under the identity "1234567812345678"
};

// False for a number no algorithm has (a damaged or newer token).
bool KeyAlgorithmFromId(uint32_t id, CKeyAlgorithm* algorithm);
// "p256", "sm2"; the tool's --algorithm names.
const char* KeyAlgorithmName(CKeyAlgorithm algorithm);
bool KeyAlgorithmFromName(std::string_view name, CKeyAlgorithm* algorithm);
// The algorithm number Crypt_SignData takes for it: 6, "the token's own algorithm", for both,
// since hosts pass 6 whatever the key.
int32_t DeviceSignAlgorithm(CKeyAlgorithm algorithm);

// kOk, kOutOfSecureMemory or kInternalError.
int32_t GenerateKeyPairFor(CKeyAlgorithm algorithm, CSecureBuffer* privateKey,
                           std::vector<uint8_t>* publicKey);
// The token's self-signed certificate for the key pair. kOk, kInvalidArgument (a subject
// that is no name, name_text.h) or kInternalError.
int32_t BuildCertificateFor(CKeyAlgorithm algorithm, const CCertificateRequest& request,
                            const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                            std::vector<uint8_t>* der);
// The DER signature over the bytes. kOk or kSignFailed.
int32_t SignDataFor(CKeyAlgorithm algorithm, const CSecureBuffer& privateKey,
                    const std::vector<uint8_t>& publicKey, const uint8_t* data, size_t size,
                    std::vector<uint8_t>* derSignature);

// The algorithm of a public key (a certificate's); false when it is none of the token's.
bool KeyAlgorithmOf(const CPublicKey& key, CKeyAlgorithm* algorithm);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_KEY_ALGORITHM_H
