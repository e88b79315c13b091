#include "p11device/token_certificate.h"

#include "softdevice/der_writer.h"
#include "softdevice/result_codes.h"

#include <ksba.h>

namespace varnotte::p11device {

using namespace varnotte::softdevice;
using namespace varnotte::softdevice::der;

namespace {

const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
const char kP256Oid[] = "1.2.840.10045.3.1.7";
const char kEcdsaSha256Oid[] = "1.2.840.10045.4.3.2";
const char kRsaEncryptionOid[] = "1.2.840.113549.1.1.1";
const char kSha256WithRsaOid[] = "1.2.840.113549.1.1.11";
const char kBasicConstraintsOid[] = "2.5.29.19";
const char kKeyUsageOid[] = "2.5.29.15";

const CBytes kNull = {0x05, 0x00};

// The DER Name of an RFC 4514 text, encoded as the software device's certificates encode it;
// false when libksba refuses it.
bool EncodeName(const std::string& subjectUtf8, CBytes* name) {
    if (ksba_dn_teststr(subjectUtf8.c_str(), 0, nullptr, nullptr) != 0) {
        return false;
    }
    unsigned char* encoded = nullptr;
    size_t size = 0;
    if (ksba_dn_str2der(subjectUtf8.c_str(), &encoded, &size) != 0 || encoded == nullptr) {
        ksba_free(encoded);
        return false;
    }
    name->assign(encoded, encoded + size);
    ksba_free(encoded);
    return true;
}

int32_t BuildCertificate(const CCertificateRequest& request, const CBytes& publicKeyInfo,
                         const CBytes& signatureAlgorithm, const CMessageSigner& sign,
                         std::vector<uint8_t>* der) {
    CBytes name;
    if (request.serial.empty() || !EncodeName(request.subjectUtf8, &name)) {
        return kInvalidArgument;
    }
    const CBytes extensions = Sequence(
        {Sequence({
            Sequence({Oid(kBasicConstraintsOid), OctetString(Sequence({}))}),
            Sequence({Oid(kKeyUsageOid), Boolean(true), OctetString({0x03, 0x02, 0x07, 0x80})}),
        })},
        0xA3);
    const CBytes tbs = Sequence({
        Sequence({UnsignedInteger({2})}, 0xA0), // v3
        UnsignedInteger(request.serial),
        signatureAlgorithm,
        name, // issuer
        Sequence({Time(request.notBefore), Time(request.notAfter)}),
        name, // subject
        publicKeyInfo,
        extensions,
    });
    std::vector<uint8_t> signature;
    int32_t r = sign(tbs, &signature);
    if (r != kOk) {
        return r;
    }
    *der = Sequence({tbs, signatureAlgorithm, BitString(signature)});
    return kOk;
}

} // namespace

int32_t BuildP256Certificate(const CCertificateRequest& request,
                             const std::vector<uint8_t>& publicKey, const CMessageSigner& sign,
                             std::vector<uint8_t>* der) {
    const CBytes info =
        Sequence({Sequence({Oid(kEcPublicKeyOid), Oid(kP256Oid)}), BitString(publicKey)});
    return BuildCertificate(request, info, Sequence({Oid(kEcdsaSha256Oid)}), sign, der);
}

int32_t BuildRsaCertificate(const CCertificateRequest& request, const std::vector<uint8_t>& modulus,
                            const std::vector<uint8_t>& exponent, const CMessageSigner& sign,
                            std::vector<uint8_t>* der) {
    const CBytes info =
        Sequence({Sequence({Oid(kRsaEncryptionOid), kNull}),
                  BitString(Sequence({UnsignedInteger(modulus), UnsignedInteger(exponent)}))});
    return BuildCertificate(request, info, Sequence({Oid(kSha256WithRsaOid), kNull}), sign, der);
}

} // namespace varnotte::p11device
