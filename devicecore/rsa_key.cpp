/*
 * Checks RSA signatures with keys taken from certificates, through libgcrypt. Both entry points
 * parse the S-expression anew on each call and keep it in a scope-bound owner, so early returns
 * free it too. VerifyRsaData tests the key, its size and the signature's length before it hashes,
 * and the code it returns tells which stage refused.
 */
#include "devicecore/rsa_key.h"

#include "devicecore/result_codes.h"
#include "devicecore/secure_memory.h"

#include <gcrypt.h>

namespace varnotte::devicecore {
namespace {

// Owns a gcry_sexp_t.
struct CSexpHolder {
    gcry_sexp_t s = nullptr;
    ~CSexpHolder() { gcry_sexp_release(s); }
};

bool ParseKey(const std::vector<uint8_t>& publicKeySexp, CSexpHolder* key) {
    return !publicKeySexp.empty() &&
           gcry_sexp_new(&key->s, publicKeySexp.data(), publicKeySexp.size(), 1) == 0;
}

} // namespace

bool IsRsaPublicKey(const std::vector<uint8_t>& publicKeySexp) {
    if (!InitCrypto()) {
        return false;
    }
    CSexpHolder key;
    if (!ParseKey(publicKeySexp, &key)) {
        return false;
    }
    CSexpHolder rsa;
    rsa.s = gcry_sexp_find_token(key.s, "rsa", 0);
    return rsa.s != nullptr;
}

int32_t VerifyRsaData(const std::vector<uint8_t>& publicKeySexp, const uint8_t* signature,
                      size_t signatureSize, const uint8_t* data, size_t size) {
    if (!InitCrypto()) {
        return kVerifyFailed;
    }
    CSexpHolder key;
    if (!ParseKey(publicKeySexp, &key)) {
        return kCertKeyUnsupported;
    }
    // gcry_pk_get_nbits gives 0 for a key it cannot size, so such a key is refused along with the
    // short ones.
    unsigned bits = gcry_pk_get_nbits(key.s);
    if (bits < kMinRsaBits || bits > kMaxRsaBits) {
        return kCertKeyUnsupported;
    }
    // PKCS #1 v1.5: the signature is exactly as long as the modulus.
    if (signature == nullptr || signatureSize != (bits + 7) / 8) {
        return kSignatureMalformed;
    }
    uint8_t digest[32];
    // An empty message may come with a null pointer; digest then serves as a valid address of
    // which zero bytes are read.
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, size > 0 ? data : digest, size);
    CSexpHolder sig;
    CSexpHolder hashed;
    // The int that %b takes cannot overflow: 16384 bits at most make 2048 bytes.
    if (gcry_sexp_build(&sig.s, nullptr, "(sig-val(rsa(s %b)))", static_cast<int>(signatureSize),
                        signature) != 0 ||
        gcry_sexp_build(&hashed.s, nullptr, "(data(flags pkcs1)(hash sha256 %b))", 32, digest) !=
            0) {
        return kVerifyFailed;
    }
    gcry_error_t e = gcry_pk_verify(sig.s, hashed.s, key.s);
    if (e == 0) {
        return kOk;
    }
    return gcry_err_code(e) == GPG_ERR_BAD_SIGNATURE ? kSignatureMismatch : kVerifyFailed;
}

} // namespace varnotte::devicecore
