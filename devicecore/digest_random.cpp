#include "devicecore/digest_random.h"

#include "devicecore/openssl_context.h"

#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace varnotte::devicecore {

bool DigestOf(CDigestKind kind, std::initializer_list<CDigestPiece> pieces, uint8_t* digest) {
    std::memset(digest, 0, kDigest256Size);
    const EVP_MD* md = kind == CDigestKind::kSm3 ? OsslSm3() : OsslSha256();
    if (md == nullptr) {
        return false;
    }
    COsslErrorScope errors;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (const CDigestPiece& piece : pieces) {
        ok = ok && (piece.size == 0 || EVP_DigestUpdate(ctx, piece.data, piece.size) == 1);
    }
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == kDigest256Size;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool RandomBytes(uint8_t* out, size_t size) {
    OSSL_LIB_CTX* lib = OsslContext();
    COsslErrorScope errors;
    return lib != nullptr && RAND_bytes_ex(lib, out, size, 0) == 1;
}

} // namespace varnotte::devicecore
