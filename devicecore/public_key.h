// A public key parsed by OpenSSL (from a certificate, or from a point or modulus that a token
// gives) and the one verification for the three signature schemes the device checks: ECDSA
// P-256 with SHA-256, SM2 with SM3 under the default identity, RSA PKCS #1 v1.5 with SHA-256.
#ifndef VARNOTTE_DEVICECORE_PUBLIC_KEY_H
#define VARNOTTE_DEVICECORE_PUBLIC_KEY_H

#include <cstddef>
#include <cstdint>
#include <openssl/types.h>
#include <vector>

namespace varnotte::devicecore {

// RSA moduli below this are refused: they no longer protect a signature.
constexpr unsigned kMinRsaBits = 2048;
constexpr unsigned kMaxRsaBits = 16384;

enum class CPublicKeyKind {
    kNone, // no key, or one of no scheme of ours (another curve, another algorithm)
    kP256, // EC on prime256v1
    kSm2,  // EC on the SM2 curve
    kRsa,
};

// Owns a reference to an EVP_PKEY; copies share it. Used from many threads at once.
class CPublicKey {
  public:
    CPublicKey() = default;
    ~CPublicKey();
    CPublicKey(const CPublicKey& other);
    CPublicKey& operator=(const CPublicKey& other);
    CPublicKey(CPublicKey&& other) noexcept;
    CPublicKey& operator=(CPublicKey&& other) noexcept;

    // Takes a reference of its own to key (nullptr: no key). A key on the SM2 curve given as a
    // plain EC key becomes an SM2 key, so that verification takes SM2's scheme.
    bool Set(EVP_PKEY* key);
    // The key of 04 || X || Y on the curve of kind (kP256 or kSm2).
    bool SetPoint(CPublicKeyKind kind, const std::vector<uint8_t>& point);
    // The RSA key of the modulus and the exponent (unsigned big-endian).
    bool SetRsa(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent);

    bool IsSet() const { return key_ != nullptr; }
    CPublicKeyKind Kind() const { return kind_; }
    EVP_PKEY* Get() const { return key_; }
    // The uncompressed point of an EC key; false for other keys.
    bool Point(std::vector<uint8_t>* point) const;
    // The same kind and the same key.
    bool SameAs(const CPublicKey& other) const;

    // Checks the signature over the bytes by the key's scheme: the strict DER SEQUENCE of r and
    // s (ecdsa and SM2), or the integer as long as the modulus (RSA). kOk, kSignatureMismatch,
    // kSignatureMalformed, kCertKeyUnsupported (no key of ours, RSA outside 2048..16384 bits)
    // or kVerifyFailed.
    int32_t Verify(const uint8_t* signature, size_t signatureSize, const uint8_t* data,
                   size_t size) const;

  private:
    EVP_PKEY* key_ = nullptr;
    CPublicKeyKind kind_ = CPublicKeyKind::kNone;
};

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_PUBLIC_KEY_H
