// A private key on one of our 256-bit prime curves as an OpenSSL key of our library context,
// its scalar only ever in the secure heap: the scalar goes in as a secure BIGNUM through
// secure parameters, OpenSSL keeps it (and draws the nonce) in secure BIGNUMs, and what comes
// out is written into secure buffers.
#ifndef VARNOTTE_DEVICECORE_EC_PRIVATE_KEY_H
#define VARNOTTE_DEVICECORE_EC_PRIVATE_KEY_H

#include "devicecore/secure_memory.h"

#include <cstdint>
#include <openssl/types.h>
#include <vector>

namespace varnotte::devicecore {

enum class CEcCurve {
    kP256, // ECDSA: r = x1 mod n, s = k^-1 (e + r d)
    kSm2,  // SM2: r = e + x1 mod n, s = (1 + d)^-1 (k - r d)
};

class CEcPrivateKey {
  public:
    CEcPrivateKey() = default;
    ~CEcPrivateKey();
    CEcPrivateKey(const CEcPrivateKey&) = delete;
    CEcPrivateKey& operator=(const CEcPrivateKey&) = delete;

    // A new key pair. False when OpenSSL or the secure heap fails.
    bool Generate(CEcCurve curve);
    // The key of a 32-byte scalar and its point 04 || X || Y (not checked against each other:
    // both come from the token, whose certificate is bound to the key). False for other sizes
    // or when OpenSSL or the secure heap fails.
    bool Load(CEcCurve curve, const CSecureBuffer& scalar, const std::vector<uint8_t>& point);

    // The scalar, big-endian in 32 bytes of secure memory.
    bool Scalar(CSecureBuffer* scalar) const;
    // 04 || X || Y.
    bool Point(std::vector<uint8_t>* point) const;
    // The DER SEQUENCE of r and s over a 32-byte digest (ECDSA's hash, SM2's e), with a fresh
    // nonce.
    bool SignDigest(const uint8_t* digest, std::vector<uint8_t>* der) const;

  private:
    EVP_PKEY* key_ = nullptr;
};

// 04 || X || Y of d G, computed in secure BIGNUMs.
bool EcPublicPoint(CEcCurve curve, const CSecureBuffer& scalar, std::vector<uint8_t>* point);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_EC_PRIVATE_KEY_H
