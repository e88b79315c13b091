// SHA-256, SM3 and public random bytes on OpenSSL, fetched once from our library context
// (softdevice/openssl_context.h), never from the default one a host may configure.
#ifndef VARNOTTE_DEVICECORE_DIGEST_RANDOM_H
#define VARNOTTE_DEVICECORE_DIGEST_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace varnotte::devicecore {

enum class CDigestKind { kSha256, kSm3 };

constexpr size_t kDigest256Size = 32; // both kinds

// One piece of the bytes to hash; size 0 may come with any pointer.
struct CDigestPiece {
    const void* data;
    size_t size;
};

// The digest of the pieces one after another, into 32 bytes. False when libcrypto cannot be
// set up (the digest is then all zero).
bool DigestOf(CDigestKind kind, std::initializer_list<CDigestPiece> pieces, uint8_t* digest);
inline bool DigestOf(CDigestKind kind, const void* data, size_t size, uint8_t* digest) {
    return DigestOf(kind, {{data, size}}, digest);
}

// Unpredictable bytes that may be seen (salts, nonces, serial numbers, names). Private keys and
// nonces are drawn inside OpenSSL's key generation and signing, from its private generator.
bool RandomBytes(uint8_t* out, size_t size);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_DIGEST_RANDOM_H
