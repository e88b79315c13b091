#include "softdevice/ec_key.h"

#include "softdevice/gcry_sexp.h"
#include "softdevice/result_codes.h"

#include <cstring>
#include <gcrypt.h>
#include <string>

namespace varnotte::softdevice {
namespace {

const char kCurve[] = "NIST P-256";

bool TokenBytes(gcry_sexp_t list, const char* name, std::vector<uint8_t>* out) {
    CSexp token(gcry_sexp_find_token(list, name, 0));
    if (token.Get() == nullptr) {
        return false;
    }
    gcry_mpi_t mpi = gcry_sexp_nth_mpi(token.Get(), 1, GCRYMPI_FMT_USG);
    if (mpi == nullptr) {
        return false;
    }
    size_t n = (gcry_mpi_get_nbits(mpi) + 7) / 8;
    out->assign(n, 0);
    size_t written = 0;
    bool ok = n == 0 || gcry_mpi_print(GCRYMPI_FMT_USG, out->data(), n, &written, mpi) == 0;
    out->resize(written);
    gcry_mpi_release(mpi);
    return ok;
}

// Writes a minimal positive INTEGER: leading zeros go, and a zero byte is added when the top bit
// is set. The length takes a single byte, so the value must stay short; 32 bytes need at most 33.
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

// Strict counterpart of PutInteger: accepts only the minimal form of a positive number of at most
// 32 bytes, and moves pos past it. The value comes back without its sign byte, so it may be
// shorter than 32 bytes.
bool GetInteger(const uint8_t* der, size_t size, size_t* pos, std::vector<uint8_t>* value) {
    if (size - *pos < 2 || der[*pos] != 0x02) {
        return false;
    }
    size_t len = der[*pos + 1];
    const uint8_t* p = der + *pos + 2;
    // 33 allows for 32 bytes and a sign byte. The last test keeps the content inside the buffer
    // before p[0] is read.
    if (len == 0 || len > 33 || size - *pos - 2 < len) {
        return false;
    }
    *pos += 2 + len;
    if ((p[0] & 0x80) != 0) {
        return false; // negative
    }
    // With len 1 the zero is the whole value and p[1] is not read. Otherwise a leading zero is
    // allowed only before a byte with its top bit set: 00 80 passes, 00 7F does not.
    if (p[0] == 0 && (len == 1 || (p[1] & 0x80) == 0)) {
        return false; // zero, or not minimal
    }
    if (p[0] == 0) {
        ++p;
        --len;
    }
    // Catches 33 bytes that did not begin with a sign byte.
    if (len > 32) {
        return false;
    }
    value->assign(p, p + len);
    return true;
}

void Append(std::string* s, const char* text) { s->append(text); }

// Canonical S-expressions put a decimal byte count before each string, so the raw bytes need no
// escaping, even when they contain zeros or parentheses.
void AppendCanon(std::string* s, const std::vector<uint8_t>& bytes) {
    s->append(std::to_string(bytes.size()));
    s->push_back(':');
    s->append(bytes.begin(), bytes.end());
}

} // namespace

const CEcScheme kEcdsaP256Scheme = {kCurve, "(data(flags raw)(value %b))",
                                    "(sig-val(ecdsa(r %b)(s %b)))"};

int32_t GenerateKeyPair(CSecureBuffer* privateKey, std::vector<uint8_t>* publicKey) {
    return GenerateKeyPair(kEcdsaP256Scheme, privateKey, publicKey);
}

int32_t GenerateKeyPair(const CEcScheme& scheme, CSecureBuffer* privateKey,
                        std::vector<uint8_t>* publicKey) {
    if (!InitCrypto()) {
        return kInternalError;
    }
    CSexp params;
    CSexp key;
    if (gcry_sexp_build(params.Out(), nullptr, "(genkey(ecc(curve %s)))", scheme.curve) != 0 ||
        gcry_pk_genkey(key.Out(), params.Get()) != 0) {
        return kInternalError;
    }
    CSexp priv(gcry_sexp_find_token(key.Get(), "private-key", 0));
    if (priv.Get() == nullptr) {
        return kInternalError;
    }
    CSexp qToken(gcry_sexp_find_token(priv.Get(), "q", 0));
    size_t qLen = 0;
    const char* q = qToken.Get() ? gcry_sexp_nth_data(qToken.Get(), 1, &qLen) : nullptr;
    if (q == nullptr || qLen != kPublicKeySize) {
        return kInternalError;
    }
    publicKey->assign(q, q + qLen);

    CSexp dToken(gcry_sexp_find_token(priv.Get(), "d", 0));
    gcry_mpi_t d = dToken.Get() ? gcry_sexp_nth_mpi(dToken.Get(), 1, GCRYMPI_FMT_USG) : nullptr;
    if (d == nullptr) {
        return kInternalError;
    }
    gcry_mpi_set_flag(d, GCRYMPI_FLAG_SECURE);
    CSecureBuffer secret(kPrivateKeySize);
    size_t n = (gcry_mpi_get_nbits(d) + 7) / 8;
    size_t written = 0;
    int32_t result = kOk;
    if (!secret.IsValid()) {
        result = kOutOfSecureMemory;
    } else if (n > kPrivateKeySize ||
               gcry_mpi_print(GCRYMPI_FMT_USG, secret.Data() + kPrivateKeySize - n, n, &written,
                              d) != 0) {
        result = kInternalError;
    }
    gcry_mpi_release(d);
    if (result == kOk) {
        *privateKey = std::move(secret);
    }
    return result;
}

int32_t SignDigest(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                   const uint8_t* digest, CRawSignature* signature) {
    return SignDigest(kEcdsaP256Scheme, privateKey, publicKey, digest, signature);
}

int32_t SignDigest(const CEcScheme& scheme, const CSecureBuffer& privateKey,
                   const std::vector<uint8_t>& publicKey, const uint8_t* digest,
                   CRawSignature* signature) {
    if (!InitCrypto() || privateKey.Size() != kPrivateKeySize ||
        publicKey.size() != kPublicKeySize) {
        return kSignFailed;
    }
    // Scanned from secure memory, the MPI is allocated in secure memory too.
    gcry_mpi_t d = nullptr;
    if (gcry_mpi_scan(&d, GCRYMPI_FMT_USG, privateKey.Data(), kPrivateKeySize, nullptr) != 0) {
        return kSignFailed;
    }
    CSexp key;
    CSexp data;
    CSexp sig;
    bool ok = gcry_sexp_build(key.Out(), nullptr, "(private-key(ecc(curve %s)(q %b)(d %m)))",
                              scheme.curve, static_cast<int>(publicKey.size()), publicKey.data(),
                              d) == 0 &&
              gcry_sexp_build(data.Out(), nullptr, scheme.dataFormat, 32, digest) == 0 &&
              gcry_pk_sign(sig.Out(), data.Get(), key.Get()) == 0 &&
              TokenBytes(sig.Get(), "r", &signature->r) &&
              TokenBytes(sig.Get(), "s", &signature->s);
    gcry_mpi_release(d);
    return ok ? kOk : kSignFailed;
}

int32_t SignData(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                 const uint8_t* data, size_t size, std::vector<uint8_t>* derSignature) {
    if (!InitCrypto()) {
        return kSignFailed;
    }
    uint8_t digest[32];
    // An empty message may come with a null pointer, so digest stands in as a non-null address
    // from which zero bytes are read.
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, size > 0 ? data : digest, size);
    CRawSignature raw;
    int32_t r = SignDigest(privateKey, publicKey, digest, &raw);
    if (r == kOk) {
        *derSignature = EncodeDerSignature(raw);
    }
    return r;
}

int32_t VerifyData(const std::vector<uint8_t>& publicKeySexp, const uint8_t* derSignature,
                   size_t signatureSize, const uint8_t* data, size_t size) {
    if (!InitCrypto()) {
        return kVerifyFailed;
    }
    CSexp key;
    if (gcry_sexp_new(key.Out(), publicKeySexp.data(), publicKeySexp.size(), 1) != 0) {
        return kCertKeyUnsupported;
    }
    unsigned int nbits = 0;
    // The key comes from a certificate and may be of another type or curve. It is refused before
    // the signature is decoded, so with both at fault the caller gets kCertKeyUnsupported.
    const char* curve = gcry_pk_get_curve(key.Get(), 0, &nbits);
    if (curve == nullptr || std::strcmp(curve, kCurve) != 0) {
        return kCertKeyUnsupported;
    }
    CRawSignature raw;
    if (!DecodeDerSignature(derSignature, signatureSize, &raw)) {
        return kSignatureMalformed;
    }
    uint8_t digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, size > 0 ? data : digest, size);
    return VerifyDigest(kEcdsaP256Scheme, key.Get(), raw, digest);
}

int32_t VerifyDigest(const CEcScheme& scheme, gcry_sexp* publicKey, const CRawSignature& signature,
                     const uint8_t* digest) {
    CSexp sig;
    CSexp hashed;
    // Each %b takes an int length and then a pointer. The casts matter because variadic arguments
    // are not converted, and a size_t would be read with the wrong type.
    if (gcry_sexp_build(sig.Out(), nullptr, scheme.sigFormat, static_cast<int>(signature.r.size()),
                        signature.r.data(), static_cast<int>(signature.s.size()),
                        signature.s.data()) != 0 ||
        gcry_sexp_build(hashed.Out(), nullptr, scheme.dataFormat, 32, digest) != 0) {
        return kVerifyFailed;
    }
    gcry_error_t e = gcry_pk_verify(sig.Get(), hashed.Get(), publicKey);
    if (e == 0) {
        return kOk;
    }
    // Separates a signature that does not match from a verification that could not be carried out.
    return gcry_err_code(e) == GPG_ERR_BAD_SIGNATURE ? kSignatureMismatch : kVerifyFailed;
}

std::vector<uint8_t> EncodeDerSignature(const CRawSignature& signature) {
    std::vector<uint8_t> body;
    PutInteger(&body, signature.r);
    PutInteger(&body, signature.s);
    // The list, with the body's size, is evaluated before the insertion, so the header does not
    // count itself. Two INTEGERs of 32-byte values take at most 70 bytes, which fits the one-byte
    // length.
    body.insert(body.begin(), {0x30, static_cast<uint8_t>(body.size())});
    return body;
}

bool DecodeDerSignature(const uint8_t* der, size_t size, CRawSignature* signature) {
    // Eight bytes is the least possible: a two-byte header and two INTEGERs of three bytes each.
    // The length must account for the whole buffer, so trailing bytes are refused.
    if (der == nullptr || size < 8 || der[0] != 0x30 || der[1] >= 0x80 ||
        size_t{der[1]} + 2 != size) {
        return false;
    }
    size_t pos = 2;
    // r must be read before s, as pos carries over from one to the other; the final test refuses
    // anything left inside the SEQUENCE after s.
    return GetInteger(der, size, &pos, &signature->r) &&
           GetInteger(der, size, &pos, &signature->s) && pos == size;
}

std::vector<uint8_t> PublicKeySexp(const std::vector<uint8_t>& publicKey) {
    std::string s;
    // The curve name is spelled out with its byte count, 10, and must agree with kCurve, or
    // VerifyData would refuse the keys built here.
    Append(&s, "(10:public-key(3:ecc(5:curve10:NIST P-256)(1:q");
    AppendCanon(&s, publicKey);
    Append(&s, ")))");
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace varnotte::softdevice
