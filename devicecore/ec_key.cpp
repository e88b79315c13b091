#include "devicecore/ec_key.h"

#include "devicecore/digest_random.h"
#include "devicecore/openssl_context.h"
#include "devicecore/result_codes.h"

#include <cstring>
#include <string>

namespace varnotte::devicecore {
namespace {

// More than a key generation holds at once in the secure heap.
constexpr size_t kSecureHeapProbeSize = 1024;

void PutInteger(std::vector<uint8_t>* out, const std::vector<uint8_t>& value) {
    size_t skip = 0;
    while (skip + 1 < value.size() && value[skip] == 0) {
        ++skip;
    }
    bool pad = value.empty() || (value[skip] & 0x80) != 0;
    size_t len = value.size() - skip + (pad ? 1 : 0);
    out->push_back(0x02);
    out->push_back(static_cast<uint8_t>(len));
    if (pad) {
        out->push_back(0);
    }
    out->insert(out->end(), value.begin() + static_cast<long>(skip), value.end());
}

bool GetInteger(const uint8_t* der, size_t size, size_t* pos, std::vector<uint8_t>* value) {
    if (size - *pos < 2 || der[*pos] != 0x02) {
        return false;
    }
    size_t len = der[*pos + 1];
    const uint8_t* p = der + *pos + 2;
    if (len == 0 || len > 33 || size - *pos - 2 < len) {
        return false;
    }
    *pos += 2 + len;
    if ((p[0] & 0x80) != 0) {
        return false; // negative
    }
    if (p[0] == 0 && (len == 1 || (p[1] & 0x80) == 0)) {
        return false; // zero, or not minimal
    }
    if (p[0] == 0) {
        ++p;
        --len;
    }
    if (len > 32) {
        return false;
    }
    value->assign(p, p + len);
    return true;
}

void Append(std::string* s, const char* text) { s->append(text); }

void AppendCanon(std::string* s, const std::vector<uint8_t>& bytes) {
    s->append(std::to_string(bytes.size()));
    s->push_back(':');
    s->append(bytes.begin(), bytes.end());
}

} // namespace

const CEcScheme kEcdsaP256Scheme = {CEcCurve::kP256};

int32_t GenerateKeyPair(CSecureBuffer* privateKey, std::vector<uint8_t>* publicKey) {
    return GenerateKeyPair(kEcdsaP256Scheme, privateKey, publicKey);
}

int32_t GenerateKeyPair(const CEcScheme& scheme, CSecureBuffer* privateKey,
                        std::vector<uint8_t>* publicKey) {
    if (!OsslSecureHeapReady()) {
        return OsslContext() != nullptr ? kOutOfSecureMemory : kInternalError;
    }
    CEcPrivateKey key;
    CSecureBuffer secret;
    std::vector<uint8_t> point;
    if (!key.Generate(scheme.signingCurve) || !key.Point(&point) || !key.Scalar(&secret)) {
        // OpenSSL's failure says not why: a heap without room for the few blocks a key
        // takes is the one cause a caller can act on.
        return CSecureBuffer(kSecureHeapProbeSize).IsValid() ? kInternalError : kOutOfSecureMemory;
    }
    *privateKey = std::move(secret);
    *publicKey = std::move(point);
    return kOk;
}

int32_t PublicKeyOf(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                    std::vector<uint8_t>* publicKey) {
    return EcPublicPoint(scheme.signingCurve, privateKey, publicKey) ? kOk : kInternalError;
}

int32_t SignDigest(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                   const uint8_t* digest, CRawSignature* signature) {
    return SignDigest(kEcdsaP256Scheme, privateKey, publicKey, digest, signature);
}

namespace {

int32_t SignDigestDer(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                      const std::vector<uint8_t>& publicKey, const uint8_t* digest,
                      std::vector<uint8_t>* der) {
    CEcPrivateKey key;
    return key.Load(scheme.signingCurve, privateKey, publicKey) && key.SignDigest(digest, der)
               ? kOk
               : kSignFailed;
}

} // namespace

int32_t SignDigest(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                   const std::vector<uint8_t>& publicKey, const uint8_t* digest,
                   CRawSignature* signature) {
    std::vector<uint8_t> der;
    int32_t r = SignDigestDer(scheme, privateKey, publicKey, digest, &der);
    if (r == kOk && !DecodeDerSignature(der.data(), der.size(), signature)) {
        r = kSignFailed;
    }
    return r;
}

int32_t SignDataDigest(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                       const std::vector<uint8_t>& publicKey, const uint8_t* digest,
                       std::vector<uint8_t>* derSignature) {
    return SignDigestDer(scheme, privateKey, publicKey, digest, derSignature);
}

int32_t SignData(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                 const uint8_t* data, size_t size, std::vector<uint8_t>* derSignature) {
    uint8_t digest[32];
    if (!DigestOf(CDigestKind::kSha256, data, size, digest)) {
        return kSignFailed;
    }
    return SignDataDigest(kEcdsaP256Scheme, privateKey, publicKey, digest, derSignature);
}

std::vector<uint8_t> EncodeDerSignature(const CRawSignature& signature) {
    std::vector<uint8_t> body;
    PutInteger(&body, signature.r);
    PutInteger(&body, signature.s);
    body.insert(body.begin(), {0x30, static_cast<uint8_t>(body.size())});
    return body;
}

bool DecodeDerSignature(const uint8_t* der, size_t size, CRawSignature* signature) {
    if (der == nullptr || size < 8 || der[0] != 0x30 || der[1] >= 0x80 ||
        size_t{der[1]} + 2 != size) {
        return false;
    }
    size_t pos = 2;
    return GetInteger(der, size, &pos, &signature->r) &&
           GetInteger(der, size, &pos, &signature->s) && pos == size;
}

std::vector<uint8_t> PublicKeySexp(const std::vector<uint8_t>& publicKey) {
    std::string s;
    Append(&s, "(10:public-key(3:ecc(5:curve10:NIST P-256)(1:q");
    AppendCanon(&s, publicKey);
    Append(&s, ")))");
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace varnotte::devicecore
