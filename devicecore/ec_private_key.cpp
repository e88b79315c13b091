#include "devicecore/ec_private_key.h"

#include "devicecore/openssl_context.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace varnotte::devicecore {
namespace {

constexpr size_t kScalarSize = 32;
constexpr size_t kPointSize = 1 + 2 * kScalarSize;

// OpenSSL's key type (SM2 signs as SM2 only under its own type) and group name.
const char* KeyType(CEcCurve curve) { return curve == CEcCurve::kSm2 ? "SM2" : "EC"; }
const char* GroupName(CEcCurve curve) { return curve == CEcCurve::kSm2 ? "SM2" : "prime256v1"; }
int GroupNid(CEcCurve curve) { return curve == CEcCurve::kSm2 ? NID_sm2 : NID_X9_62_prime256v1; }

// OpenSSL's P-256 multiplication (ecp_nistz256) copies its scalar, the nonce or the private
// key, into a buffer on its stack that it does not wipe. Overwriting the stack below the
// caller's frame after every multiplication leaves no copy there; the depth is well beyond
// what OpenSSL's signing uses.
constexpr size_t kBurnDepth = 32 * 1024;

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void BurnStack() {
    unsigned char area[kBurnDepth];
    OPENSSL_cleanse(area, sizeof area);
}

struct CBnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};

// The scalar as a secure BIGNUM; nullptr when the heap has no room.
BIGNUM* SecretBn(const CSecureBuffer& scalar) {
    if (!OsslSecureHeapReady() || !scalar.IsValid() || scalar.Size() != kScalarSize) {
        return nullptr;
    }
    BIGNUM* d = BN_secure_new();
    if (d == nullptr || BN_bin2bn(scalar.Data(), static_cast<int>(kScalarSize), d) == nullptr) {
        BN_clear_free(d);
        return nullptr;
    }
    BN_set_flags(d, BN_FLG_CONSTTIME);
    return d;
}

} // namespace

CEcPrivateKey::~CEcPrivateKey() { EVP_PKEY_free(key_); }

bool CEcPrivateKey::Generate(CEcCurve curve) {
    OSSL_LIB_CTX* lib = OsslContext();
    if (lib == nullptr || !OsslSecureHeapReady()) {
        return false;
    }
    COsslErrorScope errors;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(lib, KeyType(curve), nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_group_name(ctx, GroupName(curve)) == 1 &&
              EVP_PKEY_keygen(ctx, &key) == 1;
    EVP_PKEY_CTX_free(ctx);
    BurnStack();
    if (!ok) {
        EVP_PKEY_free(key);
        return false;
    }
    EVP_PKEY_free(key_);
    key_ = key;
    return true;
}

bool CEcPrivateKey::Load(CEcCurve curve, const CSecureBuffer& scalar,
                         const std::vector<uint8_t>& point) {
    OSSL_LIB_CTX* lib = OsslContext();
    if (lib == nullptr || point.size() != kPointSize || point[0] != 0x04) {
        return false;
    }
    COsslErrorScope errors;
    std::unique_ptr<BIGNUM, CBnFree> d(SecretBn(scalar));
    if (d == nullptr) {
        return false;
    }
    // A secure BIGNUM makes the builder put the parameters' data in the secure heap.
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    if (build != nullptr &&
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, GroupName(curve), 0) ==
            1 &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1) {
        params = OSSL_PARAM_BLD_to_param(build);
    }
    OSSL_PARAM_BLD_free(build);
    EVP_PKEY_CTX* ctx =
        params != nullptr ? EVP_PKEY_CTX_new_from_name(lib, KeyType(curve), nullptr) : nullptr;
    EVP_PKEY* key = nullptr;
    bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
              EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    if (!ok) {
        EVP_PKEY_free(key);
        return false;
    }
    EVP_PKEY_free(key_);
    key_ = key;
    return true;
}

bool CEcPrivateKey::Scalar(CSecureBuffer* scalar) const {
    if (key_ == nullptr) {
        return false;
    }
    COsslErrorScope errors;
    // Straight into secure buffers: EVP_PKEY_get_bn_param would pass the scalar through a
    // buffer on its stack that it does not wipe. OpenSSL writes it in native byte order.
    CSecureBuffer native(kScalarSize);
    CSecureBuffer out(kScalarSize);
    if (!native.IsValid() || !out.IsValid()) {
        return false;
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.Data(), native.Size()),
        OSSL_PARAM_construct_end()};
    if (EVP_PKEY_get_params(key_, params) != 1 || !OSSL_PARAM_modified(params)) {
        return false;
    }
    BIGNUM* d = BN_secure_new();
    bool ok =
        d != nullptr &&
        BN_native2bn(native.Data(), static_cast<int>(native.Size()), d) != nullptr &&
        BN_bn2binpad(d, out.Data(), static_cast<int>(out.Size())) == static_cast<int>(kScalarSize);
    BN_clear_free(d);
    if (ok) {
        *scalar = std::move(out);
    }
    return ok;
}

bool CEcPrivateKey::Point(std::vector<uint8_t>* point) const {
    std::vector<uint8_t> out(kPointSize);
    size_t size = 0;
    COsslErrorScope errors;
    if (key_ == nullptr ||
        EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                        &size) != 1 ||
        size != kPointSize || out[0] != 0x04) {
        return false;
    }
    *point = std::move(out);
    return true;
}

bool CEcPrivateKey::SignDigest(const uint8_t* digest, std::vector<uint8_t>* der) const {
    if (key_ == nullptr || digest == nullptr) {
        return false;
    }
    COsslErrorScope errors;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(OsslContext(), key_, nullptr);
    // Without a message digest set, ECDSA and SM2 sign the 32 bytes as given.
    std::vector<uint8_t> out(80);
    size_t size = out.size();
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_sign(ctx, out.data(), &size, digest, kScalarSize) == 1;
    EVP_PKEY_CTX_free(ctx);
    BurnStack();
    if (!ok) {
        return false;
    }
    out.resize(size);
    *der = std::move(out);
    return true;
}

bool EcPublicPoint(CEcCurve curve, const CSecureBuffer& scalar, std::vector<uint8_t>* point) {
    OSSL_LIB_CTX* lib = OsslContext();
    if (lib == nullptr) {
        return false;
    }
    COsslErrorScope errors;
    std::unique_ptr<BIGNUM, CBnFree> d(SecretBn(scalar));
    EC_GROUP* group = EC_GROUP_new_by_curve_name_ex(lib, nullptr, GroupNid(curve));
    EC_POINT* q = group != nullptr ? EC_POINT_new(group) : nullptr;
    // The multiplication's temporaries in the secure heap too.
    BN_CTX* bn = BN_CTX_secure_new_ex(lib);
    std::vector<uint8_t> out(kPointSize);
    bool ok = d != nullptr && q != nullptr && bn != nullptr && !BN_is_zero(d.get()) &&
              BN_cmp(d.get(), EC_GROUP_get0_order(group)) < 0 &&
              EC_POINT_mul(group, q, d.get(), nullptr, nullptr, bn) == 1 &&
              EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                                 bn) == kPointSize;
    BurnStack();
    BN_CTX_free(bn);
    EC_POINT_free(q);
    EC_GROUP_free(group);
    if (ok) {
        *point = std::move(out);
    }
    return ok;
}

} // namespace varnotte::devicecore
