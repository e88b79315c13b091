// PBKDF2-HMAC-SHA256 on OpenSSL's SHA-256 compression function, with the HMAC key's inner and
// outer states computed once per derivation, so that an iteration costs two compressions and
// nothing else. OpenSSL's own PKCS5_PBKDF2_HMAC goes through its EVP MAC layer on every
// iteration, which makes it about twice as slow as libgcrypt's on both targets.
#ifndef VARNOTTE_SOFTDEVICE_PBKDF2_SHA256_H
#define VARNOTTE_SOFTDEVICE_PBKDF2_SHA256_H

#include <cstddef>
#include <cstdint>

namespace varnotte::softdevice {

// Bytes of the workspace Pbkdf2Sha256 keeps its states in.
size_t Pbkdf2WorkspaceSize();

// Derives outSize bytes into out; false when iterations is 0, the password is longer than a
// SHA-256 block (no PIN is) or OpenSSL fails. Works through SHA256_Transform (deprecated in
// OpenSSL 3.0, but kept through 3.x) on the HMAC key's states, kept in workspace (at least
// Pbkdf2WorkspaceSize bytes, e.g. in locked memory, so that nothing derived from the password
// reaches ordinary memory; on the stack when null) and wiped before it returns. It touches no
// global state: derivations on many threads run in parallel.
bool Pbkdf2Sha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                  size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize,
                  void* workspace = nullptr);

// The same derivation on EVP: the keyed inner and outer digest contexts are copied
// (EVP_MD_CTX_copy_ex) for every HMAC instead of recomputed. No deprecated call.
bool Pbkdf2Sha256Evp(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                     size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_PBKDF2_SHA256_H
