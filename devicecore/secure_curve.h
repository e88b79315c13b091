// Curve arithmetic with the private scalar and the nonce kept in secure MPIs from start to end.
// libgcrypt's signing call takes the key as an S-expression, and copies S-expressions into
// ordinary memory that it frees without wiping: three plain copies of the scalar stayed behind
// after every signature. Here no S-expression ever holds a secret.
#ifndef VARNOTTE_DEVICECORE_SECURE_CURVE_H
#define VARNOTTE_DEVICECORE_SECURE_CURVE_H

#include "devicecore/secure_memory.h"

#include <cstdint>
#include <gcrypt.h>
#include <vector>

namespace varnotte::devicecore {

// The two signature equations on a prime curve of 256 bits.
enum class CEcSignatureKind {
    kEcdsa, // s = k^-1 (e + r d), r = x1 mod n
    kSm2,   // s = (1 + d)^-1 (k - r d), r = e + x1 mod n
};

class CSecureCurve {
  public:
    explicit CSecureCurve(const char* curveName);
    ~CSecureCurve();
    CSecureCurve(const CSecureCurve&) = delete;
    CSecureCurve& operator=(const CSecureCurve&) = delete;

    bool IsValid() const { return ctx_ != nullptr && n_ != nullptr && g_ != nullptr; }

    // A new private scalar, uniform in [1, n - 2] (SM2 excludes n - 1; ECDSA does not mind),
    // big-endian in 32 bytes of secure memory.
    bool NewScalar(CSecureBuffer* scalar) const;
    // 04 || X || Y of d G.
    bool PublicPoint(const CSecureBuffer& scalar, std::vector<uint8_t>* point) const;
    // r and s, unsigned big-endian, over a 32-byte digest e. The nonce is fresh and random,
    // and the scalar's products are blinded, as libgcrypt's own signing does.
    bool Sign(CEcSignatureKind kind, const CSecureBuffer& scalar, const uint8_t* digest,
              std::vector<uint8_t>* r, std::vector<uint8_t>* s) const;

  private:
    // A random secret in [1, n - 2], in secure memory; nullptr when none could be made.
    gcry_mpi_t RandomSecret() const;
    // The affine x of k G.
    bool BaseMultipleX(gcry_mpi_t k, gcry_mpi_t x) const;

    gcry_ctx_t ctx_ = nullptr;
    gcry_mpi_t n_ = nullptr;
    gcry_mpi_point_t g_ = nullptr;
};

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_SECURE_CURVE_H
