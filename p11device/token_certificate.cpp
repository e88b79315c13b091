/*
 * Wraps a public key in the DER SubjectPublicKeyInfo of its type and hands it to
 * BuildSelfSignedCertificate with the matching signature algorithm and the caller's signer,
 * returning that call's code unchanged.
 */
#include "p11device/token_certificate.h"

#include "devicecore/der_writer.h"
#include "devicecore/result_codes.h"
#include "devicecore/self_signed_certificate.h"

namespace varnotte::p11device {

using namespace varnotte::devicecore;
using namespace varnotte::devicecore::der;

namespace {

const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
const char kP256Oid[] = "1.2.840.10045.3.1.7";
const char kEcdsaSha256Oid[] = "1.2.840.10045.4.3.2";
const char kRsaEncryptionOid[] = "1.2.840.113549.1.1.1";
const char kSha256WithRsaOid[] = "1.2.840.113549.1.1.11";

// RSA algorithm identifiers carry an explicit NULL as parameters; the ECDSA signature identifier
// has none.
const CBytes kNull = {0x05, 0x00};

} // namespace

int32_t BuildP256Certificate(const CCertificateRequest& request,
                             const std::vector<uint8_t>& publicKey, const CMessageSigner& sign,
                             std::vector<uint8_t>* der) {
    // The point goes in as it is, so publicKey must come without the OCTET STRING that
    // CKA_EC_POINT puts around it.
    const CBytes info =
        Sequence({Sequence({Oid(kEcPublicKeyOid), Oid(kP256Oid)}), BitString(publicKey)});
    return BuildSelfSignedCertificate(request, info, Sequence({Oid(kEcdsaSha256Oid)}), sign, der);
}

int32_t BuildRsaCertificate(const CCertificateRequest& request, const std::vector<uint8_t>& modulus,
                            const std::vector<uint8_t>& exponent, const CMessageSigner& sign,
                            std::vector<uint8_t>* der) {
    // Here the bit string holds a nested SEQUENCE of two integers, not raw key bytes.
    const CBytes info =
        Sequence({Sequence({Oid(kRsaEncryptionOid), kNull}),
                  BitString(Sequence({UnsignedInteger(modulus), UnsignedInteger(exponent)}))});
    return BuildSelfSignedCertificate(request, info, Sequence({Oid(kSha256WithRsaOid), kNull}),
                                      sign, der);
}

} // namespace varnotte::p11device
