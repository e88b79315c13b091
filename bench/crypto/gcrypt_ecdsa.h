// ECDSA P-256 on libgcrypt as the software device does it today: verification through
// gcry_pk_verify on S-expressions built per call; signing on the curve context with the scalar
// and the nonce in secure MPIs and the products of the scalar blinded. The device's own code
// moves to OpenSSL; this copy stays as the figure to beat.
#ifndef VARNOTTE_BENCH_CRYPTO_GCRYPT_ECDSA_H
#define VARNOTTE_BENCH_CRYPTO_GCRYPT_ECDSA_H

#include <cstddef>
#include <cstdint>
#include <gcrypt.h>
#include <vector>

namespace varnotte_bench {

// libgcrypt set up as the device sets it up (a secure memory pool that may grow); once.
bool InitGcrypt();

// A signature's two halves, big-endian, without leading zeros.
struct CEcdsaHalves {
    std::vector<uint8_t> r;
    std::vector<uint8_t> s;
};

// 0, or libgcrypt's error: the signature of the 32-byte digest under the public key
// ("(public-key(ecc(curve NIST P-256)(q ...)))").
gcry_error_t GcryptVerifyDigest(gcry_sexp_t publicKey, const CEcdsaHalves& signature,
                                const uint8_t* digest);

// Signs the 32-byte digest with the 32-byte scalar, which lies in secure memory (gcry_malloc_
// secure); the curve context is made per call, as the device makes it.
bool GcryptSignDigest(const uint8_t* scalar, const uint8_t* digest, CEcdsaHalves* signature);

} // namespace varnotte_bench

#endif // VARNOTTE_BENCH_CRYPTO_GCRYPT_ECDSA_H
