// PBKDF2-HMAC-SHA256 on OpenSSL's SHA-256 compression function, with the HMAC key's inner and
// outer states computed once per derivation, so that an iteration costs two compressions and
// nothing else. OpenSSL's own PKCS5_PBKDF2_HMAC goes through its EVP MAC layer on every
// iteration, which makes it about twice as slow as libgcrypt's on both targets.
#ifndef VARNOTTE_BENCH_CRYPTO_PBKDF2_SHA256_H
#define VARNOTTE_BENCH_CRYPTO_PBKDF2_SHA256_H

#include <cstddef>
#include <cstdint>

namespace varnotte_bench {

// Derives outSize bytes into out; false when iterations is 0 or OpenSSL fails. Works through
// SHA256_Transform on states kept on the stack (the calls are deprecated in OpenSSL 3.0, but
// kept through 3.x), wiped before it returns.
bool Pbkdf2Sha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                  size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize);

// The same derivation on EVP: the keyed inner and outer digest contexts are copied
// (EVP_MD_CTX_copy_ex) for every HMAC instead of recomputed. No deprecated call.
bool Pbkdf2Sha256Evp(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                     size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize);

} // namespace varnotte_bench

#endif // VARNOTTE_BENCH_CRYPTO_PBKDF2_SHA256_H
