#include "p11device/p11_provision.h"

#include "devicecore/certificate.h"
#include "devicecore/digest_random.h"
#include "devicecore/ec_key.h"
#include "devicecore/public_key.h"
#include "devicecore/result_codes.h"
#include "devicecore/secure_memory.h"
#include "p11device/p11_codes.h"
#include "p11device/p11_token.h"
#include "p11device/sign_mechanism.h"
#include "p11device/token_certificate.h"

#include <cstdio>
#include <ctime>

namespace varnotte::p11device {

using namespace varnotte::devicecore;

namespace {

constexpr uint32_t kMaxValidDays = 36500;

// One DER element at *pos: its tag, and where its content starts and ends. False when cut.
bool ReadTlv(const std::vector<uint8_t>& der, size_t* pos, uint8_t* tag, size_t* start,
             size_t* end) {
    size_t p = *pos;
    if (p + 2 > der.size()) {
        return false;
    }
    *tag = der[p];
    size_t length = der[p + 1];
    p += 2;
    if (length >= 0x80) {
        // Long form: the low seven bits say how many length bytes follow. For 30 82 01 0A count is
        // 2 and length becomes 0x010A, or 266. A count of 0 is BER's indefinite length, which DER
        // does not allow; the limit of 4 keeps the value within 32 bits.
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || p + count > der.size()) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | der[p + i];
        }
        p += count;
    }
    // Compared by subtraction, since p + length could wrap where size_t has 32 bits; p is at most
    // der.size() here.
    if (length > der.size() - p) {
        return false;
    }
    *start = p;
    *end = p + length;
    *pos = *end;
    return true;
}

// The next unused id: one above the highest (as a number) of the label's keys.
std::vector<uint8_t> NextId(const std::vector<CP11Object>& keys) {
    std::vector<uint8_t> highest;
    for (const CP11Object& k : keys) {
        std::vector<uint8_t> id = k.id;
        // Leading zeros go, so that 00 05 and 05 count as the same number. After that the longer
        // id is the larger one, and ids of equal length compare byte by byte.
        while (id.size() > 1 && id[0] == 0) {
            id.erase(id.begin());
        }
        if (id.size() > highest.size() || (id.size() == highest.size() && id > highest)) {
            highest = id;
        }
    }
    if (highest.empty()) {
        return {1};
    }
    // Adds one with carry from the last byte: 01 FF becomes 02 00. If every byte wraps, as with
    // FF, the insert below makes it 01 00.
    for (size_t i = highest.size(); i-- > 0;) {
        if (++highest[i] != 0) {
            return highest;
        }
    }
    highest.insert(highest.begin(), 1);
    return highest;
}

// The public point (04 || X || Y) from CKA_EC_POINT, which modules give as a DER OCTET STRING
// (as PKCS #11 says) or, some of them, bare.
bool EcPointOf(const std::vector<uint8_t>& value, std::vector<uint8_t>* point) {
    // A bare point starts with 04 too, the same byte as the OCTET STRING tag, so the total length
    // has to decide: the wrapped form is two bytes longer.
    if (value.size() == kPublicKeySize + 2 && value[0] == 0x04 && value[1] == kPublicKeySize) {
        point->assign(value.begin() + 2, value.end());
    } else {
        *point = value;
    }
    return point->size() == kPublicKeySize && (*point)[0] == 0x04;
}

} // namespace

bool CertificateSubjectDer(const std::vector<uint8_t>& cert, std::vector<uint8_t>* subject) {
    size_t pos = 0;
    uint8_t tag = 0;
    size_t start = 0;
    size_t end = 0;
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version, serial, signature,
    // issuer, validity, subject, ... } ... }
    if (!ReadTlv(cert, &pos, &tag, &start, &end) || tag != 0x30) {
        return false;
    }
    // ReadTlv has left pos behind the whole sequence; going back to start steps inside it.
    pos = start;
    if (!ReadTlv(cert, &pos, &tag, &start, &end) || tag != 0x30) {
        return false;
    }
    pos = start;
    size_t at = pos;
    if (!ReadTlv(cert, &pos, &tag, &start, &end)) {
        return false;
    }
    if (tag != 0xA0) {
        pos = at; // v1: no version
    }
    for (int field = 0; field < 4; ++field) { // serial, signature, issuer, validity
        if (!ReadTlv(cert, &pos, &tag, &start, &end)) {
            return false;
        }
    }
    at = pos;
    if (!ReadTlv(cert, &pos, &tag, &start, &end) || tag != 0x30) {
        return false;
    }
    // Cut from at, not from start: CKA_SUBJECT takes the whole DER name with its tag and length.
    subject->assign(cert.begin() + static_cast<long>(at), cert.begin() + static_cast<long>(end));
    return true;
}

// A public X.509 certificate object on the token, under the key's label and id.
CK_RV StoreCertificate(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const std::string& label,
                       const std::vector<uint8_t>& id, const std::vector<uint8_t>& subject,
                       const std::vector<uint8_t>& der) {
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    // The entries point at the caller's buffers, which must stay unchanged until C_CreateObject
    // returns. CKA_PRIVATE is false so that the certificate can be read without a login.
    CK_ATTRIBUTE certTemplate[] = {
        {CKA_CLASS, &certClass, sizeof certClass},
        {CKA_CERTIFICATE_TYPE, &certType, sizeof certType},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        {CKA_ID, const_cast<uint8_t*>(id.data()), id.size()},
        {CKA_SUBJECT, const_cast<uint8_t*>(subject.data()), subject.size()},
        {CKA_VALUE, const_cast<uint8_t*>(der.data()), der.size()},
    };
    CK_OBJECT_HANDLE created = 0;
    return f->C_CreateObject(session, certTemplate, sizeof certTemplate / sizeof certTemplate[0],
                             &created);
}

int32_t TokenPublicKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                       CPublicKey* publicKey) {
    std::vector<uint8_t> type;
    int32_t r = ReadAttribute(f, session, key, CKA_KEY_TYPE, &type);
    if (r != 0) {
        return r;
    }
    CK_KEY_TYPE keyType = 0;
    if (type.size() != sizeof keyType) {
        return kP11KeyTypeUnsupported;
    }
    std::copy(type.begin(), type.end(), reinterpret_cast<uint8_t*>(&keyType));
    if (keyType == CKK_EC) {
        std::vector<uint8_t> value;
        std::vector<uint8_t> point;
        r = ReadAttribute(f, session, key, CKA_EC_POINT, &value);
        if (r != 0) {
            return r;
        }
        if (!EcPointOf(value, &point)) {
            return kP11KeyTypeUnsupported;
        }
        return publicKey->SetPoint(CPublicKeyKind::kP256, point) ? 0 : kP11KeyTypeUnsupported;
    }
    if (keyType == CKK_RSA) {
        std::vector<uint8_t> n;
        std::vector<uint8_t> e;
        r = ReadAttribute(f, session, key, CKA_MODULUS, &n);
        if (r == 0) {
            r = ReadAttribute(f, session, key, CKA_PUBLIC_EXPONENT, &e);
        }
        if (r != 0) {
            return r;
        }
        return publicKey->SetRsa(n, e) ? 0 : kP11KeyTypeUnsupported;
    }
    return kP11KeyTypeUnsupported;
}

std::string CkrName(CK_RV rv) {
    for (const CCkrRow& row : CkrTable()) {
        if (row.ckr == rv) {
            return row.ckrName;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "CKR 0x%lX", static_cast<unsigned long>(rv));
    return text;
}

namespace {

// What to say when the module refuses key generation: its return value, what we sent, and
// what to try. PKCS#11 has no way to say which attribute a module refused; some modules say it
// on their standard error or in their log.
std::string GenerateRefusal(CK_RV rv, bool isEc) {
    std::string text = "C_GenerateKeyPair: " + CkrName(rv) +
                       "; public key template CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_ID, " +
                       (isEc ? "CKA_EC_PARAMS" : "CKA_MODULUS_BITS") +
                       "; private key template CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, "
                       "CKA_EXTRACTABLE, CKA_SIGN, CKA_LABEL, CKA_ID";
    switch (rv) {
    case CKR_ATTRIBUTE_TYPE_INVALID:
    case CKR_ATTRIBUTE_VALUE_INVALID:
    case CKR_TEMPLATE_INCONSISTENT:
    case CKR_TEMPLATE_INCOMPLETE:
    case CKR_GENERAL_ERROR:
    case CKR_FUNCTION_FAILED:
        return text + "; the module's own messages may name the attribute; try " +
               (isEc ? "--algorithm rsa2048" : "--algorithm p256 or rsa3072") +
               ", or make the key with the module's own tool and a certificate with "
               "\"p11 import-cert\"";
    case CKR_MECHANISM_INVALID:
    case CKR_KEY_SIZE_RANGE:
    case CKR_DOMAIN_PARAMS_INVALID:
    case CKR_CURVE_NOT_SUPPORTED:
        return text + "; try " + (isEc ? "--algorithm rsa2048" : "another --algorithm");
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_SESSION_READ_ONLY:
    case CKR_TOKEN_WRITE_PROTECTED:
        return text + "; the token must be writable and the user logged in";
    default:
        return text;
    }
}

} // namespace

int32_t CreateP11Key(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                     const CP11KeyOptions& options, std::vector<uint8_t>* id,
                     std::vector<uint8_t>* certDer, std::string* detail) {
    std::string ignored;
    detail = detail != nullptr ? detail : &ignored;
    const bool isEc = options.algorithm == EKeyAlgorithm::kP256;
    const CK_ULONG modulusBits = options.algorithm == EKeyAlgorithm::kRsa3072 ? 3072 : 2048;
    const size_t keyBits = isEc ? 256 : modulusBits;
    if (options.keyLabel.empty() || options.subjectUtf8.empty() || options.validDays < 1 ||
        options.validDays > kMaxValidDays) {
        return kInvalidArgument;
    }
    if (!InitCrypto()) {
        return kInternalError;
    }
    // The token's mechanisms first: a key that the token could make but not sign with, or one
    // it cannot make, is refused before anything is written.
    CK_SESSION_INFO sessionInfo{};
    CK_RV rv = f->C_GetSessionInfo(session, &sessionInfo);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    std::vector<CMechanismOffer> offers;
    int32_t r = ReadMechanismOffers(f, sessionInfo.slotID, &offers);
    if (r != 0) {
        return r;
    }
    const CK_MECHANISM_TYPE generateType = isEc ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN;
    const EKeyKind kind = isEc ? EKeyKind::kP256 : EKeyKind::kRsa;
    const CK_MECHANISM_TYPE signType = ChooseSignMechanism(offers, kind, keyBits);
    if (!Offers(offers, generateType, CKF_GENERATE_KEY_PAIR, keyBits)) {
        *detail = std::string("the token has no ") + MechanismName(generateType) + " for " +
                  std::to_string(keyBits) + "-bit keys; try " +
                  (isEc ? "--algorithm rsa2048" : "another --algorithm");
        return kP11KeyGenUnsupported;
    }
    if (signType == kNoMechanism) {
        *detail = isEc ? "the token signs with neither CKM_ECDSA nor CKM_ECDSA_SHA256; try "
                         "--algorithm rsa2048"
                       : "the token signs with neither CKM_SHA256_RSA_PKCS nor CKM_RSA_PKCS for " +
                             std::to_string(keyBits) + "-bit keys; try another --algorithm";
        return kP11NoSignMechanism;
    }
    std::vector<CP11Object> existing;
    r = FindObjects(f, session, CKO_PRIVATE_KEY, options.keyLabel, &existing);
    if (r != 0) {
        return r;
    }
    std::vector<CP11Object> more;
    for (CK_OBJECT_CLASS c : {CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
        r = FindObjects(f, session, c, options.keyLabel, &more);
        if (r != 0) {
            return r;
        }
        existing.insert(existing.end(), more.begin(), more.end());
    }
    if (!existing.empty() && !options.force) {
        *detail = options.keyLabel;
        return kP11KeyExists;
    }
    *id = NextId(existing);

    // The smallest template that makes a signing key we can trust: where it lives, that it
    // never leaves the token, that it signs, its names, and its curve or size. Usage flags we
    // do not use (CKA_VERIFY, CKA_DECRYPT, ...) are the module's: a module may tie them to its
    // own key flags and refuse values that contradict them.
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    std::vector<uint8_t> params = P256Params();
    CK_ULONG bits = modulusBits;
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_LABEL, const_cast<char*>(options.keyLabel.data()), options.keyLabel.size()},
        {CKA_ID, id->data(), id->size()},
        isEc ? CK_ATTRIBUTE{CKA_EC_PARAMS, params.data(), params.size()}
             : CK_ATTRIBUTE{CKA_MODULUS_BITS, &bits, sizeof bits},
    };
    CK_ATTRIBUTE privateTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},
        {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_SIGN, &yes, sizeof yes},
        {CKA_LABEL, const_cast<char*>(options.keyLabel.data()), options.keyLabel.size()},
        {CKA_ID, id->data(), id->size()},
    };
    CK_MECHANISM generate{generateType, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    rv = f->C_GenerateKeyPair(session, &generate, publicTemplate,
                              sizeof publicTemplate / sizeof publicTemplate[0], privateTemplate,
                              sizeof privateTemplate / sizeof privateTemplate[0], &publicKey,
                              &privateKey);
    if (rv != CKR_OK) {
        *detail = GenerateRefusal(rv, isEc);
        return CodeForCkr(rv);
    }
    // From here on a failure leaves no half-made key behind: the pair goes again.
    auto discard = [&](int32_t code) {
        f->C_DestroyObject(session, privateKey);
        f->C_DestroyObject(session, publicKey);
        return code;
    };
    CCertificateRequest request;
    request.subjectUtf8 = options.subjectUtf8;
    request.serial.resize(16);
    if (!RandomBytes(request.serial.data(), request.serial.size())) {
        return discard(kInternalError);
    }
    request.serial[0] = static_cast<uint8_t>((request.serial[0] & 0x7F) | 0x40);
    request.notBefore = std::time(nullptr);
    request.notAfter = request.notBefore + int64_t{options.validDays} * 86400;
    CPublicKey publicKeyValue;
    r = TokenPublicKey(f, session, publicKey, &publicKeyValue);
    if (r != 0) {
        return discard(r);
    }
    // The token signs the certificate as it will sign invoices, and the signature is checked
    // here before anything is stored: a mechanism that gives something else is found now.
    CMessageSigner sign = [&](const std::vector<uint8_t>& tbs, std::vector<uint8_t>* signature) {
        int32_t signResult =
            SignWithKey(f, session, privateKey, signType, tbs.data(), tbs.size(), signature);
        if (signResult != 0) {
            return signResult;
        }
        int32_t check =
            publicKeyValue.Verify(signature->data(), signature->size(), tbs.data(), tbs.size());
        return check == kOk ? 0 : static_cast<int32_t>(kP11SignatureMalformed);
    };
    std::vector<uint8_t> cert;
    if (isEc) {
        std::vector<uint8_t> value;
        std::vector<uint8_t> point;
        r = ReadAttribute(f, session, publicKey, CKA_EC_POINT, &value);
        if (r != 0) {
            return discard(r);
        }
        if (!EcPointOf(value, &point)) {
            return discard(kP11KeyTypeUnsupported);
        }
        r = BuildP256Certificate(request, point, sign, &cert);
    } else {
        std::vector<uint8_t> modulus;
        std::vector<uint8_t> exponent;
        r = ReadAttribute(f, session, publicKey, CKA_MODULUS, &modulus);
        if (r == 0) {
            r = ReadAttribute(f, session, publicKey, CKA_PUBLIC_EXPONENT, &exponent);
        }
        if (r != 0) {
            return discard(r);
        }
        while (!modulus.empty() && modulus[0] == 0) {
            modulus.erase(modulus.begin());
        }
        // A module that made another size than asked for is not one to trust with the key.
        if (modulus.size() * 8 != modulusBits) {
            *detail = "the module made a " + std::to_string(modulus.size() * 8) +
                      "-bit key for a request of " + std::to_string(modulusBits);
            return discard(kP11KeyTypeUnsupported);
        }
        r = BuildRsaCertificate(request, modulus, exponent, sign, &cert);
    }
    if (r != 0) {
        return discard(r);
    }
    std::vector<uint8_t> subject;
    if (!CertificateSubjectDer(cert, &subject)) {
        return discard(kInternalError);
    }
    rv = StoreCertificate(f, session, options.keyLabel, *id, subject, cert);
    if (rv != CKR_OK) {
        *detail = "C_CreateObject (certificate): " + CkrName(rv);
        return discard(CodeForCkr(rv));
    }
    *certDer = cert;
    return 0;
}

int32_t ImportP11Certificate(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                             const std::string& keyLabel, const std::vector<uint8_t>& certDer,
                             std::string* detail) {
    CPublicKey certKey;
    int32_t r = CertificatePublicKey(certDer.data(), certDer.size(), &certKey);
    std::vector<uint8_t> subject;
    if (r != kOk || !CertificateSubjectDer(certDer, &subject)) {
        return r != kOk ? r : kCertNotDer;
    }
    CP11Object key;
    r = ChooseKey(f, session, CKO_PRIVATE_KEY, keyLabel, &key, detail);
    if (r != 0) {
        return r;
    }
    // The public half: the public key object of the same id, else the private key's own
    // public attributes (RSA keys carry them).
    CPublicKey tokenKey;
    std::vector<CP11Object> publicKeys;
    r = FindObjects(f, session, CKO_PUBLIC_KEY, key.label, &publicKeys);
    if (r != 0) {
        return r;
    }
    r = kP11KeyTypeUnsupported;
    for (const CP11Object& p : publicKeys) {
        if (p.id == key.id) {
            r = TokenPublicKey(f, session, p.handle, &tokenKey);
            break;
        }
    }
    if (r != 0) {
        r = TokenPublicKey(f, session, key.handle, &tokenKey);
    }
    if (r != 0) {
        return r;
    }
    if (!certKey.SameAs(tokenKey)) {
        return kP11CertKeyMismatch;
    }
    // The new certificate is stored first, the old ones of the id removed after: a failure
    // in between leaves two, never none.
    std::vector<CP11Object> oldCerts;
    r = FindObjects(f, session, CKO_CERTIFICATE, std::string(), &oldCerts);
    if (r != 0) {
        return r;
    }
    CK_RV rv = StoreCertificate(f, session, key.label, key.id, subject, certDer);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    for (const CP11Object& old : oldCerts) {
        if (old.id == key.id) {
            f->C_DestroyObject(session, old.handle);
        }
    }
    return 0;
}

} // namespace varnotte::p11device
