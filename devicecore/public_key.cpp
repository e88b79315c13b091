/*
 * Wraps an OpenSSL key with the signature scheme it stands for, and verifies by that scheme. The
 * setters reduce each source, be it an existing key, a curve point or RSA numbers, to one owned
 * key reference plus a kind, and Verify chooses its checks and digest from the kind alone. EC keys
 * on SM2's curve are rebuilt as SM2 keys on the way in, because the scheme follows the key's type
 * in OpenSSL. Keys are built, and digests fetched, in the library context of OsslContext, inside
 * an error scope that leaves the host's error queue as it was.
 */
#include "devicecore/public_key.h"

#include "devicecore/ec_key.h"
#include "devicecore/openssl_context.h"
#include "devicecore/result_codes.h"
#include "devicecore/sm2_key.h"

#include <cstring>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <string>
#include <utility>

namespace varnotte::devicecore {
namespace {

// Frees the context on every return path; EVP_PKEY_CTX_free accepts nullptr, so a failed creation
// needs no special case.
struct CPkeyCtx {
    EVP_PKEY_CTX* p = nullptr;
    ~CPkeyCtx() { EVP_PKEY_CTX_free(p); }
};

struct CMdCtx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~CMdCtx() { EVP_MD_CTX_free(p); }
};

// Gives OpenSSL's name of the curve, or an empty string when the key has none to report, which
// then matches no group in Set.
std::string GroupOf(EVP_PKEY* key) {
    char name[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name,
                                       &length) != 1) {
        return std::string();
    }
    return std::string(name, length);
}

// A key of the type and group from its encoded point. nullptr when OpenSSL refuses it.
EVP_PKEY* KeyFromPoint(const char* type, const char* group, const std::vector<uint8_t>& point) {
    // Keys are built in our own context, so a host's providers and settings have no part in them.
    OSSL_LIB_CTX* context = OsslContext();
    if (context == nullptr || point.empty()) {
        return nullptr;
    }
    CPkeyCtx ctx;
    ctx.p = EVP_PKEY_CTX_new_from_name(context, type, nullptr);
    // OSSL_PARAM takes non-const pointers for reading and writing alike, hence the casts; fromdata
    // only reads them. A length of 0 makes OpenSSL measure the group name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (ctx.p == nullptr || EVP_PKEY_fromdata_init(ctx.p) != 1 ||
        EVP_PKEY_fromdata(ctx.p, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    // The reference passes to the caller, which has to free it or keep it.
    return key;
}

bool EncodedPoint(EVP_PKEY* key, std::vector<uint8_t>* point) {
    uint8_t buffer[kPublicKeySize + 1];
    size_t length = 0;
    // The order matters: length and buffer hold something only after the call succeeds. The 0x04
    // test lets only the uncompressed form through.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buffer,
                                        sizeof buffer, &length) != 1 ||
        length != kPublicKeySize || buffer[0] != 0x04) {
        return false;
    }
    point->assign(buffer, buffer + length);
    return true;
}

} // namespace

CPublicKey::~CPublicKey() { EVP_PKEY_free(key_); }

// Copies share one EVP_PKEY through its reference count, so each destructor may free its own
// reference.
CPublicKey::CPublicKey(const CPublicKey& other) : key_(other.key_), kind_(other.kind_) {
    if (key_ != nullptr) {
        EVP_PKEY_up_ref(key_);
    }
}

CPublicKey& CPublicKey::operator=(const CPublicKey& other) {
    if (this != &other) {
        // The copy takes its reference first, and the move then releases the old key and takes
        // over the new one.
        CPublicKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CPublicKey::CPublicKey(CPublicKey&& other) noexcept : key_(other.key_), kind_(other.kind_) {
    // The source must forget the key, or both destructors would release the same reference.
    other.key_ = nullptr;
    other.kind_ = CPublicKeyKind::kNone;
}

CPublicKey& CPublicKey::operator=(CPublicKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(key_);
        key_ = other.key_;
        kind_ = other.kind_;
        other.key_ = nullptr;
        other.kind_ = CPublicKeyKind::kNone;
    }
    return *this;
}

bool CPublicKey::Set(EVP_PKEY* key) {
    EVP_PKEY_free(key_);
    key_ = nullptr;
    kind_ = CPublicKeyKind::kNone;
    if (key == nullptr) {
        return false;
    }
    COsslErrorScope errors;
    if (EVP_PKEY_is_a(key, "SM2")) {
        kind_ = CPublicKeyKind::kSm2;
    } else if (EVP_PKEY_is_a(key, "RSA")) {
        kind_ = CPublicKeyKind::kRsa;
    } else if (EVP_PKEY_is_a(key, "EC")) {
        // A key on another curve passes through with kind kNone.
        const std::string group = GroupOf(key);
        if (group == "prime256v1") {
            kind_ = CPublicKeyKind::kP256;
        } else if (group == "SM2") {
            // Signed by SM2's scheme, not ECDSA's: the same point as an SM2 key.
            std::vector<uint8_t> point;
            return EncodedPoint(key, &point) && SetPoint(CPublicKeyKind::kSm2, point);
        }
    }
    // The caller keeps its own reference. Keys of no supported scheme are stored too: Set returns
    // true, IsSet holds, and Verify answers kCertKeyUnsupported.
    EVP_PKEY_up_ref(key);
    key_ = key;
    return true;
}

bool CPublicKey::SetPoint(CPublicKeyKind kind, const std::vector<uint8_t>& point) {
    COsslErrorScope errors;
    // Stays nullptr for a kind without a curve, kRsa or kNone, and the object then ends up empty
    // like after a refused point.
    EVP_PKEY* key = nullptr;
    if (kind == CPublicKeyKind::kP256) {
        key = KeyFromPoint("EC", "prime256v1", point);
    } else if (kind == CPublicKeyKind::kSm2) {
        key = KeyFromPoint("SM2", "SM2", point);
    }
    EVP_PKEY_free(key_);
    key_ = key;
    kind_ = key != nullptr ? kind : CPublicKeyKind::kNone;
    return key != nullptr;
}

bool CPublicKey::SetRsa(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent) {
    COsslErrorScope errors;
    EVP_PKEY_free(key_);
    key_ = nullptr;
    kind_ = CPublicKeyKind::kNone;
    OSSL_LIB_CTX* context = OsslContext();
    if (context == nullptr || modulus.empty() || exponent.empty()) {
        return false;
    }
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    CPkeyCtx ctx;
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failure, leaving the later pointers null. The builder keeps
    // only pointers to n and e until OSSL_PARAM_BLD_to_param copies them, so neither may be freed
    // before.
    if (n != nullptr && e != nullptr && build != nullptr &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(build)) != nullptr &&
        (ctx.p = EVP_PKEY_CTX_new_from_name(context, "RSA", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(ctx.p) == 1 &&
        EVP_PKEY_fromdata(ctx.p, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
        key_ = key;
        kind_ = CPublicKeyKind::kRsa;
    }
    // Success and failure both come through here; these functions accept nullptr, so whatever was
    // not made is skipped.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return key_ != nullptr;
}

bool CPublicKey::Point(std::vector<uint8_t>* point) const {
    if (kind_ != CPublicKeyKind::kP256 && kind_ != CPublicKeyKind::kSm2) {
        return false;
    }
    COsslErrorScope errors;
    return EncodedPoint(key_, point);
}

bool CPublicKey::SameAs(const CPublicKey& other) const {
    // Two empty objects are not the same key.
    if (key_ == nullptr || other.key_ == nullptr || kind_ != other.kind_) {
        return false;
    }
    COsslErrorScope errors;
    // EVP_PKEY_eq also returns negative values for keys it cannot compare; only 1 is a match.
    return EVP_PKEY_eq(key_, other.key_) == 1;
}

int32_t CPublicKey::Verify(const uint8_t* signature, size_t signatureSize, const uint8_t* data,
                           size_t size) const {
    const char* digest = nullptr;
    switch (kind_) {
    case CPublicKeyKind::kP256:
    case CPublicKeyKind::kSm2: {
        CRawSignature raw;
        // Only the form is checked here and raw is not used further: OpenSSL gets the DER bytes as
        // they came. A badly formed signature is thus reported apart from one that does not match.
        if (!DecodeDerSignature(signature, signatureSize, &raw)) {
            return kSignatureMalformed;
        }
        digest = kind_ == CPublicKeyKind::kSm2 ? "SM3" : "SHA256";
        break;
    }
    case CPublicKeyKind::kRsa: {
        // The range comes before the length, so an unsupported key is reported as such whatever
        // the signature looks like. A 2048-bit modulus asks for (2048 + 7) / 8 = 256 bytes, a
        // 2049-bit one for 257.
        const int bits = EVP_PKEY_get_bits(key_);
        if (bits < static_cast<int>(kMinRsaBits) || bits > static_cast<int>(kMaxRsaBits)) {
            return kCertKeyUnsupported;
        }
        // PKCS #1 v1.5: the signature is exactly as long as the modulus.
        if (signature == nullptr || signatureSize != (static_cast<size_t>(bits) + 7) / 8) {
            return kSignatureMalformed;
        }
        digest = "SHA256";
        break;
    }
    case CPublicKeyKind::kNone:
        return kCertKeyUnsupported;
    }
    COsslErrorScope errors;
    OSSL_LIB_CTX* context = OsslContext();
    if (context == nullptr) {
        return kVerifyFailed;
    }
    // Declared first, freed last: the digest context only borrows it.
    CPkeyCtx pkey;
    pkey.p = EVP_PKEY_CTX_new_from_pkey(context, key_, nullptr);
    CMdCtx md;
    if (md.p == nullptr || pkey.p == nullptr) {
        return kVerifyFailed;
    }
    // SM2 hashes the signer's identity ahead of the data, so it must be set before the digest
    // starts; under another identity the same signature would not match.
    if (kind_ == CPublicKeyKind::kSm2 &&
        EVP_PKEY_CTX_set1_id(pkey.p, kSm2DefaultUserId.data(),
                             static_cast<int>(kSm2DefaultUserId.size())) != 1) {
        return kVerifyFailed;
    }
    // Hands over the prepared context with its key and identity, which is why the init call below
    // passes no key.
    EVP_MD_CTX_set_pkey_ctx(md.p, pkey.p);
    if (EVP_DigestVerifyInit_ex(md.p, nullptr, digest, context, nullptr, nullptr, nullptr) != 1) {
        return kVerifyFailed;
    }
    // An empty message can be verified as well; this gives OpenSSL a valid pointer even when data
    // is nullptr.
    static const uint8_t kEmpty = 0;
    const int r = EVP_DigestVerify(md.p, signature, signatureSize, size > 0 ? data : &kEmpty, size);
    if (r == 1) {
        return kOk;
    }
    // 0 means that the signature does not match, a negative result that the check could not be
    // carried out.
    return r == 0 ? kSignatureMismatch : kVerifyFailed;
}

} // namespace varnotte::devicecore
