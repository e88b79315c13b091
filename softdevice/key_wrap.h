// The private key under the PIN: PBKDF2-SHA256 (per-token salt and iteration count) derives an
// AES-256-GCM key that encrypts the scalar. The header fields are authenticated with it, and
// the certificate's SHA-256 binds the key to its certificate.
#ifndef VARNOTTE_SOFTDEVICE_KEY_WRAP_H
#define VARNOTTE_SOFTDEVICE_KEY_WRAP_H

#include "devicecore/secure_memory.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;

constexpr uint32_t kKdfPbkdf2Sha256 = 1;
constexpr uint32_t kMinKdfIterations = 1;
constexpr uint32_t kMaxKdfIterations = 100000000;

struct CWrappedKey {
    uint32_t kdf = kKdfPbkdf2Sha256;
    uint32_t iterations = 0;
    std::vector<uint8_t> salt;       // 16 bytes
    std::vector<uint8_t> nonce;      // 12 bytes
    std::vector<uint8_t> certDigest; // SHA-256 of the certificate DER
    std::vector<uint8_t> ciphertext; // the scalar, encrypted
    std::vector<uint8_t> tag;        // 16 bytes
};

// Encrypts the secret under the PIN with a fresh salt and nonce. kOk or kInternalError.
int32_t WrapKey(const CSecureBuffer& secret, std::string_view pin, uint32_t iterations,
                const std::vector<uint8_t>& certDigest, CWrappedKey* wrapped);

// kOk with the secret, kWrongPinBase when the PIN does not open it (the caller counts the
// try), kOutOfSecureMemory or kInternalError.
int32_t UnwrapKey(const CWrappedKey& wrapped, std::string_view pin, CSecureBuffer* secret);

std::vector<uint8_t> EncodeWrappedKey(const CWrappedKey& wrapped);
// False for a payload that is not a well-formed wrapped key.
bool DecodeWrappedKey(const std::vector<uint8_t>& payload, CWrappedKey* wrapped);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_KEY_WRAP_H
