/*
 * Writes a self-signed X.509 certificate for an SM2 key directly in DER. The subject text is
 * encoded once and used as both issuer and subject. The to-be-signed part is built in full, signed
 * with the private key, and then wrapped together with the algorithm and the signature. The output
 * is assigned only on success.
 */
#include "softdevice/sm2_certificate.h"

#include "softdevice/der_writer.h"
#include "softdevice/ec_key.h"
#include "softdevice/result_codes.h"
#include "softdevice/sm2_key.h"

#include <ksba.h>

namespace varnotte::softdevice {
namespace {

const char kSm2WithSm3Oid[] = "1.2.156.10197.1.501";
// The key's algorithm identifier pairs this general elliptic-curve OID with the curve OID below,
// which is what marks the key as SM2.
const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
const char kSm2CurveOid[] = "1.2.156.10197.1.301";
const char kBasicConstraintsOid[] = "2.5.29.19";
const char kKeyUsageOid[] = "2.5.29.15";

// The DER Name of an RFC 4514 text; false when libksba refuses it.
bool EncodeName(const std::string& subjectUtf8, der::CBytes* name) {
    unsigned char* encoded = nullptr;
    size_t size = 0;
    if (ksba_dn_str2der(subjectUtf8.c_str(), &encoded, &size) != 0 || encoded == nullptr) {
        ksba_free(encoded);
        return false;
    }
    // The bytes are copied because libksba allocated the buffer, and ksba_free must return it.
    name->assign(encoded, encoded + size);
    ksba_free(encoded);
    return true;
}

} // namespace

int32_t BuildSm2SelfSignedCertificate(const CCertificateRequest& request,
                                      const CSecureBuffer& privateKey,
                                      const std::vector<uint8_t>& publicKey,
                                      std::vector<uint8_t>* der) {
    using namespace der;
    // These count as internal errors because they concern the serial and key, while a bad subject
    // gives kInvalidArgument.
    if (!InitCrypto() || request.serial.empty() || publicKey.size() != kPublicKeySize) {
        return kInternalError;
    }
    CBytes name;
    if (ksba_dn_teststr(request.subjectUtf8.c_str(), 0, nullptr, nullptr) != 0 ||
        !EncodeName(request.subjectUtf8, &name)) {
        return kInvalidArgument;
    }
    // Used both inside the signed part and after it; X.509 requires the two to be identical.
    const CBytes signatureAlgorithm = Sequence({Oid(kSm2WithSm3Oid)});
    // keyUsage digitalSignature (critical), basicConstraints with cA false.
    const CBytes extensions = Sequence(
        {Sequence({
            Sequence({Oid(kBasicConstraintsOid), OctetString(Sequence({}))}),
            Sequence({Oid(kKeyUsageOid), Boolean(true), OctetString({0x03, 0x02, 0x07, 0x80})}),
        })},
        0xA3);
    // X.509 fixes the order of these fields. Versions count from zero, so v3 is written as 2. The
    // tags 0xA0 and 0xA3 are the explicit context tags [0] and [3] for version and extensions.
    const CBytes tbs = Sequence({
        Sequence({UnsignedInteger({2})}, 0xA0), // v3
        UnsignedInteger(request.serial),
        signatureAlgorithm,
        name, // issuer
        Sequence({Time(request.notBefore), Time(request.notAfter)}),
        name, // subject
        Sequence({Sequence({Oid(kEcPublicKeyOid), Oid(kSm2CurveOid)}), BitString(publicKey)}),
        extensions,
    });
    std::vector<uint8_t> signature;
    // The signature covers these exact DER bytes, so the same tbs must go into the final sequence
    // unchanged.
    if (Sm2SignData(privateKey, publicKey, tbs.data(), tbs.size(), &signature) != kOk) {
        return kInternalError;
    }
    *der = Sequence({tbs, signatureAlgorithm, BitString(signature)});
    return kOk;
}

} // namespace varnotte::softdevice
